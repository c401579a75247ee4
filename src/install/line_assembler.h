#pragma once
// Cutting a child's output into lines, apart from any pipe or process.

#include <cstddef>
#include <string>

// Cuts a child's output byte stream into complete lines. A line split
// between two reads, or a multi-byte character split between them, waits
// here for the rest; so does an unfinished last line until the output ends.
class CLineAssembler {
 public:
  // Longest line kept (bytes). An overlong line is handed on cut to this
  // length and the rest of it, up to its LF, is dropped.
  static constexpr size_t kMaxLineBytes = 4096;

  // Takes the bytes of one read and returns the complete lines among them
  // (each with its LF), or nothing.
  std::string Feed(const char* data, size_t size);
  // The unfinished last line, once the output has ended (no LF added).
  std::string Flush();

 private:
  std::string pending_;
  bool dropping_ = false;  // inside the rest of an overlong line or after a NUL
  bool cut_ = false;       // the current line was handed on already, cut
};
