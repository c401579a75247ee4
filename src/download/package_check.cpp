#include "download/package_check.h"

#include <algorithm>
#include <cctype>

#include <wintrust.h>

#include "utils/log.h"
#include "utils/publisher_check.h"
#include "utils/sha256_hasher.h"

namespace Download {

bool IsSha256Segment(const std::string& segment) { return segment.size() == 64 && Utils::IsDigestText(segment); }

bool Sha256Matches(HANDLE held, const std::string& segment) {
  std::string expected = segment;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const std::string actual = Utils::HandleSha256(held);
  return !actual.empty() && actual == expected;
}

long PublisherRefusal(HANDLE held, const std::wstring& path, const Utils::PublisherPolicy& publisher,
                      const InstallEventCallback& send) {
  if (!publisher.Named()) return 0;
  const Utils::SignatureVerdict verdict = Utils::VerifyPublisher(held, path, publisher);
  if (verdict.Trusted()) {
    DEBUG_LOG_LINE(L"package signed by %s", verdict.signerName.c_str());
    return 0;
  }
  const std::wstring reason = verdict.Describe();
  DEBUG_LOG_LINE(L"package refused: %s: %s", path.c_str(), reason.c_str());
  send(InstallEventCode::DL_CODE_NOTICE, 0.0, reason);
  return verdict.status != 0 ? verdict.status : static_cast<long>(TRUST_E_FAIL);
}

}  // namespace Download
