/*
 * Checks values before PropertiesNode stores them: strings and list items must be at most 8192
 * bytes of restricted UTF-8, and numbers must be finite. A refused value is not stored, and a line
 * naming the key goes to the diagnostic writer.
 */
#include "analytics/sdk/properties_node.h"

#include <cmath>

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/json_check.h"

namespace collect {

bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      // Among single bytes only tab, LF, CR and 0x20 to 0x7E pass, so a NUL or a DEL (0x7F) fails
      // the whole string.
      if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))) return false;
      ++i;
      continue;
    }
    // Multi-byte sequences use the same rule as the string check in IsJsonObject.
    const size_t length = Utf8SequenceLength(p + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool IsValidStringValue(const std::string& key, const std::string& value) {
  // The limit counts bytes, not characters: 3000 three-byte characters (9000 bytes) fail.
  if (value.size() > kMaxStringPropertyBytes) {
    WriteDiagnostic("String property '" + key + "' is too long, value: " + value);
    return false;
  }
  if (!IsValidUtf8(value)) {
    WriteDiagnostic("String property '" + key + "' is not valid UTF-8 string, value: " + value);
    return false;
  }
  return true;
}

bool PropertiesNode::SetString(const std::string& key, const std::string& value) {
  if (!IsValidStringValue(key, value)) return false;
  utils::ObjectNode::SetString(key, value);
  return true;
}

bool PropertiesNode::SetList(const std::string& key, const std::vector<std::string>& value) {
  for (const std::string& item : value) {
    // One bad item rejects the whole list and leaves any earlier value for the key unchanged.
    if (!IsValidStringValue(key, item)) return false;
  }
  utils::ObjectNode::SetList(key, value);
  return true;
}

bool PropertiesNode::SetNumber(const std::string& key, double value) {
  // NaN and infinities are refused; FormatNumber prints them only into the diagnostic line.
  if (!std::isfinite(value)) {
    WriteDiagnostic("Number property '" + key + "' is not a finite number, value: " + FormatNumber(value));
    return false;
  }
  utils::ObjectNode::SetNumber(key, value);
  return true;
}

}  // namespace collect
