/*
 * Converts between narrow and wide text through the Windows code-page calls, and builds
 * URL-encoded, substituted, formatted or credential-free strings; the conversions give empty text
 * when the system call fails.
 */
#include "utils/text.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace Utils {

std::wstring NarrowToWide(const std::string& text, unsigned codePage) {
  const int n = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  // The count includes the terminator, so 1 or less means empty input or a failed conversion.
  if (n <= 1) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(codePage, 0, text.c_str(), -1, &out[0], n) <= 0) return L"";
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::string WideToNarrow(const std::wstring& text, unsigned codePage) {
  const int n = ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr) <= 0) return "";
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::wstring UrlEncode(const std::wstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : WideToNarrow(text, CP_UTF8)) {
    // Printable ASCII other than space passes through, space becomes "+", and every other UTF-8
    // byte is escaped: "a é" gives "a+%C3%A9".
    if (c >= 33 && c <= 126) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return NarrowToWide(out, CP_UTF8);
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& what, const std::wstring& with) {
  if (what.empty()) return text;
  // The search resumes after the inserted text, so a replacement that contains what cannot loop:
  // "a" to "aa" in "aa" gives "aaaa".
  for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::wstring FormatInteger(const std::wstring& pattern, int value, size_t maxChars) {
  const size_t kMax = maxChars;
  std::wstring out;
  bool used = false;
  size_t i = 0;
  // Output is checked against maxChars only before each pattern character; a number can overshoot
  // and is cut once the loop ends.
  while (i < pattern.size() && out.size() < kMax) {
    const wchar_t c = pattern[i];
    if (c != L'%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
      out += L'%';
      i += 2;
      continue;
    }
    // %[flags][width]conversion
    size_t j = i + 1;
    bool left = false, zero = false;
    for (; j < pattern.size() && (pattern[j] == L'-' || pattern[j] == L'0'); ++j) {
      (pattern[j] == L'-' ? left : zero) = true;
    }
    int width = 0;
    // Width stops growing at 100, so "%1000d" leaves a digit where the conversion letter should
    // be, and the whole is kept as text.
    for (; j < pattern.size() && std::iswdigit(pattern[j]) && width < 100; ++j)
      width = width * 10 + (pattern[j] - L'0');
    const bool integer = j < pattern.size() && (pattern[j] == L'd' || pattern[j] == L'i' || pattern[j] == L'u');
    // Only the first integer conversion is filled; later ones are copied literally.
    if (!integer || used) {
      out += c;  // not a conversion this formatter fills: kept as text
      ++i;
      continue;
    }
    wchar_t digits[16];
    swprintf(digits, 16, L"%d", value);
    std::wstring number = digits;
    if (static_cast<int>(number.size()) < width) {
      const size_t pad = static_cast<size_t>(width) - number.size();
      if (left) {
        number.append(pad, L' ');
      } else if (zero) {
        // Zeros go after a minus sign: -5 under "%05d" gives "-0005".
        const size_t sign = (!number.empty() && number[0] == L'-') ? 1 : 0;
        number.insert(sign, pad, L'0');
      } else {
        number.insert(0, pad, L' ');
      }
    }
    out += number;
    used = true;
    i = j + 1;
  }
  if (out.size() > kMax) out.resize(kMax);
  return out;
}

std::wstring UrlWithoutCredentials(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  const size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
  const size_t at = url.rfind(L'@');
  if (at == std::wstring::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace Utils
