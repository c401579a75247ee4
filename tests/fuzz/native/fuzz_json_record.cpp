// The JSON object check, the UTF-8 validator and the record serialiser.
// Invariants: the validators never read out of bounds and agree with each
// other; whatever the property setters store serialises to strict JSON, and
// every string comes back unchanged when the JSON text is decoded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/json_check.h"
#include "analytics/sdk/properties_node.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Well-formed UTF-8 where any ASCII byte counts: what a JSON string may hold
// once its control bytes are escaped.
bool WellFormed(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t n = collect::Utf8SequenceLength(p + i, s.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the JSON string literal at text[at] (the serialiser writes only
// \uXXXX below 0x80); at moves past it.
bool DecodeString(const std::string& text, size_t& at, std::string& out) {
  out.clear();
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') return ++at, true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++at >= text.size()) return false;
    switch (text[at]) {
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'u': {
        if (at + 4 >= text.size()) return false;
        int v = 0;
        for (int k = 1; k <= 4; ++k) {
          const int h = Hex(text[at + k]);
          if (h < 0) return false;
          v = v * 16 + h;
        }
        if (v >= 0x80) return false;
        out.push_back(static_cast<char>(v));
        at += 4;
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Pieces of the input separated by 0xFE bytes.
std::vector<std::string> Pieces(const std::string& data) {
  std::vector<std::string> pieces(1);
  for (const char c : data) {
    if (static_cast<unsigned char>(c) == 0xFE) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  collect::SetDiagnosticSink([](const std::string&) {});  // refusals are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The validators on raw input.
  const bool utf8 = collect::IsValidUtf8(text);
  if (utf8) Check(WellFormed(text));
  if (collect::IsJsonObject(text)) Check(WellFormed(text) && text.front() == '{');

  // Every string that passes the setters' check is stored and serialises to
  // strict JSON that decodes back to it; one that fails is not stored.
  const std::vector<std::string> pieces = Pieces(text);
  collect::PropertiesNode properties;
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const std::string key = "k" + std::to_string(i);
    const std::string& value = pieces[i + 1];
    const bool valid = value.size() <= collect::kMaxStringPropertyBytes && collect::IsValidUtf8(value);
    Check(properties.SetString(key, value) == valid);
    Check(properties.SetList(key + "l", {value, "x"}) == valid);
    Check((properties.Find(key) != nullptr) == valid);
  }
  const std::string json = properties.ToJson();
  Check(collect::IsJsonObject(json));

  // Any well-formed key and value, control bytes included, as a raw object.
  for (const std::string& piece : pieces) {
    if (!WellFormed(piece)) continue;
    collect::utils::ObjectNode node;
    node.SetString(piece, piece);
    const std::string one = node.ToJson();
    Check(collect::IsJsonObject(one));
    size_t at = 1;
    std::string key, value;
    Check(DecodeString(one, at, key) && key == piece);
    Check(at < one.size() && one[at] == ':');
    ++at;
    Check(DecodeString(one, at, value) && value == piece);
    Check(one.substr(at) == "}");
  }
  return 0;
}
