#pragma once
// Who must have signed the programs the installer starts elevated.

#include <string>
#include <vector>

namespace Utils {

// Who must have signed. Empty parts ask nothing; a policy with both parts
// empty names no publisher, and nothing is checked.
struct PublisherPolicy {
  std::wstring subjectName;              // the signer certificate's common name, exact
  std::vector<std::string> thumbprints;  // SHA-256 of signer certificates, 64 lower-case hex digits
  bool Named() const { return !subjectName.empty() || !thumbprints.empty(); }
};

}  // namespace Utils
