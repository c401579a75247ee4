/*
 * Serialises property values and object nodes to JSON text. PropertyValue holds one of seven kinds
 * in a variant and appends its JSON form according to its tag. ObjectNode keeps key/value pairs in
 * values_ and writes them as an object in that container's iteration order, recursing into nested
 * nodes held by shared pointer. AppendJsonString escapes keys and string values alike, while
 * FormatNumber and FormatDateTime produce the text for numbers and local times.
 */
#include "analytics/sdk/object_node.h"

#include <cstdio>
#include <ctime>

namespace collect {

// The node is copied into a new shared const node, so later changes to v do not reach this value.
PropertyValue::PropertyValue(const utils::ObjectNode& v) : value_(std::make_shared<const utils::ObjectNode>(v)) {}

void AppendJsonString(std::string& out, const std::string& s) {
  out.push_back('"');
  // Bytes of 0x80 and above pass unchanged, so UTF-8 text is kept as is; only ASCII control bytes,
  // the quote and the backslash are escaped.
  for (const char c : s) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // No other control byte may stand raw in a JSON string.
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string FormatNumber(double v) {
  char buffer[32];
  // %g keeps six significant digits: 3.14159265 becomes 3.14159 and 1234567 becomes 1.23457e+06; a
  // failed format gives "0".
  const int n = std::snprintf(buffer, sizeof buffer, "%g", v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("0");
}

std::string FormatDateTime(const DateTime& t) {
  struct tm local {};
#ifdef _WIN32
  const __time64_t seconds = t.seconds;
  const bool converted = _localtime64_s(&local, &seconds) == 0;
#else
  const time_t seconds = static_cast<time_t>(t.seconds);
  const bool converted = localtime_r(&seconds, &local) != nullptr;
#endif
  if (!converted) {
    // Outside the range the C runtime converts: write the epoch rather than
    // garbage, so the record stays well-formed.
    local = tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
  }
  char buffer[64];
  // The output includes its quotes: year-month-day hour:minute:second.milliseconds, zero-padded,
  // with the milliseconds printed as given.
  std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, t.milliseconds);
  return buffer;
}

void PropertyValue::AppendJson(std::string& out) const {
  switch (tag()) {
    case kNumber:
      out += FormatNumber(std::get<double>(value_));
      break;
    case kInteger:
      out += std::to_string(std::get<int64_t>(value_));
      break;
    case kString:
      AppendJsonString(out, std::get<std::string>(value_));
      break;
    case kList: {
      out.push_back('[');
      bool first = true;
      for (const std::string& item : std::get<std::vector<std::string>>(value_)) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, item);
      }
      out.push_back(']');
      break;
    }
    case kDateTime:
      out += FormatDateTime(std::get<DateTime>(value_));
      break;
    case kBoolean:
      out += std::get<bool>(value_) ? "true" : "false";
      break;
    case kObject: {
      const auto& node = std::get<std::shared_ptr<const utils::ObjectNode>>(value_);
      // A null node is written as an empty object, so the output stays well-formed.
      if (node) {
        node->AppendJson(out);
      } else {
        out += "{}";
      }
      break;
    }
  }
}

namespace utils {

void ObjectNode::SetObject(const std::string& key, const ObjectNode& value) { Set(key, PropertyValue(value)); }

const PropertyValue* ObjectNode::Find(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void ObjectNode::MergeFrom(const ObjectNode& other) {
  // Keys from other overwrite same-named keys here; keys that only this node has are kept.
  for (const auto& [key, value] : other.values_) values_[key] = value;
}

std::string ObjectNode::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

void ObjectNode::AppendJson(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : values_) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, key);  // record keys are checked names; this keeps any other key well-formed too
    out.push_back(':');
    value.AppendJson(out);
  }
  out.push_back('}');
}

}  // namespace utils
}  // namespace collect
