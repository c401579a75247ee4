/*
 * Keeps name/value pairs in a vector, searched linearly with case-insensitive _wcsicmp; Set
 * overwrites the first match or appends, and Find points at its value or gives null.
 */
#include "toolkit/named_values.h"

#include <cwchar>

namespace SkinUI {

void CNamedValues::Set(const std::wstring& name, const std::wstring& value) {
  for (auto& entry : values_) {
    if (_wcsicmp(entry.first.c_str(), name.c_str()) == 0) {
      entry.second = value;
      return;
    }
  }
  values_.emplace_back(name, value);
}

const std::wstring* CNamedValues::Find(const std::wstring& name) const {
  for (const auto& entry : values_) {
    if (_wcsicmp(entry.first.c_str(), name.c_str()) == 0) return &entry.second;
  }
  return nullptr;
}

}  // namespace SkinUI
