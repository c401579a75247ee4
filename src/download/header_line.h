#pragma once
// Reading the lines curl hands a header function: the answers' status lines
// and the few headers the downloaders look at.

#include <string>

namespace Download {

// text begins with prefix, letters in any case (header names, status lines,
// tokens such as "bytes").
bool StartsWithNoCase(const std::string& text, const char* prefix);

// text without the blanks (and line ends) around it.
std::string Trimmed(const std::string& text);

}  // namespace Download
