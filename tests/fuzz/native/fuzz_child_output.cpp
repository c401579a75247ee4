// The child-output line reader and the protocol's value forms. The first
// bytes choose how the output is cut into reads. Invariants: no line is
// longer than the reader's cap, none holds a NUL or an LF before its end,
// and every value form stays within its stated range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/line_assembler.h"
#include "install/protocol_values.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

void CheckLine(const std::string& line, bool complete) {
  Check(line.size() <= CLineAssembler::kMaxLineBytes + (complete ? 1 : 0));
  const std::string text = complete ? line.substr(0, line.size() - 1) : line;
  if (complete) Check(!line.empty() && line.back() == '\n');
  Check(text.find('\n') == std::string::npos && text.find('\0') == std::string::npos);

  // The values, read as the package runner reads them (bytes as characters
  // here; decoding is the system's).
  const std::wstring wide(text.begin(), text.end());
  for (const std::wstring& piece : InstallProtocol::SplitLines(wide)) Check(piece.find(L'\n') == std::wstring::npos);
  for (const wchar_t* key : {L"Progress=", L"State=", L"Message=", L"CodePage=", L"Result="}) {
    std::wstring value;
    if (!InstallProtocol::MatchKey(wide, key, value)) continue;
    Check(InstallProtocol::TextValue(value).size() <= InstallProtocol::kMaxTextValue);
    Check(std::isfinite(InstallProtocol::NumberValue(value)));
    const std::wstring word = InstallProtocol::WordValue(value);
    Check(word.empty() || (!IsBlank(word.front()) && !IsBlank(word.back())));
    InstallProtocol::CodePageNumber(word);
    InstallProtocol::UnsignedValue(value);
    int64_t n = 0;
    size_t end = 0;
    if (InstallProtocol::IntegerValue(value, 0, n, &end)) Check(end <= value.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t firstRead = data[0] * 16 + 1, otherReads = data[1] * 8 + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  CLineAssembler assembler;
  for (size_t read = firstRead; left > 0; read = otherReads) {
    const size_t n = read < left ? read : left;
    const std::string lines = assembler.Feed(bytes, n);
    bytes += n;
    left -= n;
    size_t begin = 0;
    for (size_t lf = lines.find('\n'); lf != std::string::npos; lf = lines.find('\n', begin)) {
      CheckLine(lines.substr(begin, lf + 1 - begin), true);
      begin = lf + 1;
    }
    Check(begin == lines.size());  // only whole lines are handed on
  }
  const std::string last = assembler.Flush();
  Check(last.size() < CLineAssembler::kMaxLineBytes);
  CheckLine(last, false);
  return 0;
}
