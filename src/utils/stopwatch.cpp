#include "utils/stopwatch.h"

#include <windows.h>

namespace Utils {

void Stopwatch::Start() {
  start_ = ::GetTickCount64();
  running_ = true;
}

float Stopwatch::ElapsedSeconds() const {
  if (!running_) return 0.0f;
  return static_cast<float>(::GetTickCount64() - start_) / 1000.0f;
}

}  // namespace Utils
