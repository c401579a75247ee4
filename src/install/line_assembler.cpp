#include "install/line_assembler.h"

#include <utility>

std::string CLineAssembler::Feed(const char* data, size_t size) {
  std::string lines;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!cut_) lines += pending_ + '\n';
      pending_.clear();
      dropping_ = false;
      cut_ = false;
      continue;
    }
    if (dropping_) continue;
    if (c == '\0') {
      // A NUL ends the text of its line, as it would end a C string.
      dropping_ = true;
      continue;
    }
    pending_.push_back(c);
    if (pending_.size() >= kMaxLineBytes) {
      pending_.push_back('\n');
      lines += pending_;
      pending_.clear();
      dropping_ = true;
      cut_ = true;
    }
  }
  return lines;
}

std::string CLineAssembler::Flush() {
  dropping_ = false;
  cut_ = false;
  return std::exchange(pending_, std::string());
}
