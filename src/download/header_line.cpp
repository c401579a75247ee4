/*
 * Case-blind prefix tests and blank trimming over the raw header lines curl hands over.
 */
#include "download/header_line.h"

#include <cctype>
#include <cstring>

namespace Download {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The cast to unsigned char keeps bytes above 127 valid input to tolower.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Example: "  bytes\r\n" becomes "bytes"; an all-blank line becomes empty.
std::string Trimmed(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

}  // namespace Download
