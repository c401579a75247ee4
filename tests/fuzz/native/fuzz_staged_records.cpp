// The staging-file loader, on any file a user could leave in its place.
// Invariants: at most `keep` records come back, each one line of at most
// the line cap that is a strict JSON object; no read out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/json_check.h"
#include "analytics/sdk/staged_records.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  collect::SetDiagnosticSink([](const std::string&) {});  // refusals are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t keep = data[0] % 40;  // 0 too: a full queue takes nothing
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb"),
                                                             &std::fclose);
  if (!file && size > 1) std::abort();
  const auto records = collect::ReadStagedRecords(file.get(), keep);
  if (records.size() > keep) std::abort();
  for (const std::string& r : records) {
    if (r.size() > collect::kMaxStagedLineBytes || r.find('\n') != std::string::npos) std::abort();
    if (r.front() != '{' || r.back() != '}' || !collect::IsJsonObject(r)) std::abort();
  }
  return 0;
}
