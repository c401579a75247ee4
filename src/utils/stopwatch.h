#pragma once
// Elapsed time of a task, by the tick count.

#include <cstdint>

namespace Utils {

// Tick-count stopwatch.
class Stopwatch {
 public:
  void Start();
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  float ElapsedSeconds() const;  // 0 when not running

 private:
  uint64_t start_ = 0;
  bool running_ = false;
};

}  // namespace Utils
