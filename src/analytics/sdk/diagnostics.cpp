#include "analytics/sdk/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace collect {

namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

}  // namespace

void WriteDiagnostic(const std::string& line) {
  if (const DiagnosticSink sink = g_sink.load()) return sink(line);
  // Records are built on several threads; keep each line whole.
  static std::mutex lock;
  const std::lock_guard<std::mutex> guard(lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void SetDiagnosticSink(DiagnosticSink sink) { g_sink = sink; }

}  // namespace collect
