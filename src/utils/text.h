#pragma once
// Text conversions. Code page 0 is the system ANSI code page, 65001 UTF-8.

#include <cstddef>
#include <string>

namespace Utils {

std::wstring NarrowToWide(const std::string& text, unsigned codePage);
std::string WideToNarrow(const std::wstring& text, unsigned codePage);

// UTF-8 bytes, printable ASCII 33-126 kept, a space as "+", every other byte
// as "%" and two upper-case hex digits.
std::wstring UrlEncode(const std::wstring& text);

// Replaces every occurrence of what by with, going on after the inserted
// text, so a replacement that contains the searched text still ends.
std::wstring ReplaceAll(std::wstring text, const std::wstring& what, const std::wstring& with);

// Formats a text that comes from outside the program (a skin) with one
// integer: only the first integer conversion (%d, %i or %u, with flags and
// width) takes the number and "%%" is a percent sign; anything else is
// copied as it stands, so such a text can never make a formatter read
// arguments that are not there. At most maxChars characters.
std::wstring FormatInteger(const std::wstring& pattern, int value, size_t maxChars);

// A URL (or a proxy, with or without a scheme) as the diagnostic log may show
// it: everything from the scheme's "://" (or from the start) up to the last
// "@" goes. Whatever the parser made of a password holding "/", "?", "#" or
// "@", it ended before the last "@", so none of it is shown; an "@" in a
// path or query takes the host with it, which only costs the log a detail.
std::wstring UrlWithoutCredentials(const std::wstring& url);

}  // namespace Utils
