#pragma once
// Elapsed time of a task, by the tick count.

#include <cstdint>
#include <functional>

namespace Utils {

// Tick-count stopwatch.
class Stopwatch {
 public:
  // Milliseconds since some fixed moment.
  using Clock = std::function<uint64_t()>;

  // Without a clock, the system's tick count.
  explicit Stopwatch(Clock clock = nullptr);
  void Start();
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  float ElapsedSeconds() const;  // 0 when not running

 private:
  Clock clock_;
  uint64_t start_ = 0;
  bool running_ = false;
};

}  // namespace Utils
