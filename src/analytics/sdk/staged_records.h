#pragma once
// Reading the staging file, where records wait between runs. The file lies
// in a folder the user can write to, so every line is checked before it
// joins the queue.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

namespace collect {

// Longer staging lines are skipped unread: no record comes near it.
constexpr size_t kMaxStagedLineBytes = 1024 * 1024;

// The records of the file, oldest first, at most the newest `keep` of them.
// Empty lines are passed over; any other line that is not one well-formed
// JSON object is skipped with a line on standard error.
std::deque<std::string> ReadStagedRecords(FILE* file, size_t keep);

}  // namespace collect
