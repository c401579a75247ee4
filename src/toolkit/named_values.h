#pragma once
// Name/value pairs whose names compare ignoring case, kept in the order
// they were first set.

#include <string>
#include <utility>
#include <vector>

namespace SkinUI {

class CNamedValues {
 public:
  // Replaces the value of a name that is there already.
  void Set(const std::wstring& name, const std::wstring& value);
  const std::wstring* Find(const std::wstring& name) const;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> values_;
};

}  // namespace SkinUI
