/*
 * Measures elapsed seconds against an injectable millisecond clock, the tick count when none is
 * given.
 */
#include "utils/stopwatch.h"

#include <windows.h>

namespace Utils {

Stopwatch::Stopwatch(Clock clock)
    : clock_(clock ? std::move(clock) : [] { return static_cast<uint64_t>(::GetTickCount64()); }) {}

void Stopwatch::Start() {
  start_ = clock_();
  running_ = true;
}

float Stopwatch::ElapsedSeconds() const {
  if (!running_) return 0.0f;
  // 1500 ticks read as 1.5 s.
  return static_cast<float>(clock_() - start_) / 1000.0f;
}

}  // namespace Utils
