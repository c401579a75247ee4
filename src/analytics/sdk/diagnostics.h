#pragma once
// The SDK's own diagnostics: one line each on standard error, which a
// windowed process discards. Nothing here ever reaches the user.

#include <string>

namespace collect {

void WriteDiagnostic(const std::string& line);

// Sends the lines to sink instead (null: standard error again). For programs
// that feed the SDK so much bad input that the lines would only cost time.
using DiagnosticSink = void (*)(const std::string& line);
void SetDiagnosticSink(DiagnosticSink sink);

}  // namespace collect
