#include "analytics/sdk/staged_records.h"

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/json_check.h"

namespace collect {

namespace {

// Reads one line without its line end. A line longer than the limit is
// consumed to its end and reported through tooLong.
bool ReadLine(FILE* file, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxStagedLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string Excerpt(const std::string& line) {
  constexpr size_t kShown = 80;
  return line.size() <= kShown ? line : line.substr(0, kShown) + "...";
}

}  // namespace

std::deque<std::string> ReadStagedRecords(FILE* file, size_t keep) {
  std::deque<std::string> staged;
  if (!file || keep == 0) return staged;
  std::string line;
  bool tooLong = false;
  while (ReadLine(file, line, tooLong)) {
    if (line.empty() && !tooLong) continue;
    if (tooLong || line.front() != '{' || line.back() != '}' || !IsJsonObject(line)) {
      // A damaged line would make every batch it travels in unreadable for
      // the collector, and so hold up everything queued behind it.
      WriteDiagnostic("Skipped a staged line that is not a JSON record: " + Excerpt(line));
      continue;
    }
    staged.push_back(line);
    if (staged.size() > keep) staged.pop_front();
  }
  return staged;
}

}  // namespace collect
