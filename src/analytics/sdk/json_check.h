#pragma once

#include <cstddef>
#include <string>

namespace collect {

// True when text is exactly one JSON object (no leading or trailing bytes)
// as a strict parser takes it: no raw control bytes inside strings and only
// well-formed UTF-8. A collector refuses a whole batch for one such record.
bool IsJsonObject(const std::string& text);

// The length (2 to 4) of the well-formed multi-byte UTF-8 sequence at p, or 0
// when the bytes there are not one: only shortest forms, no surrogates,
// nothing past U+10FFFF, nothing cut off by the end (p + available).
size_t Utf8SequenceLength(const unsigned char* p, size_t available);

}  // namespace collect
