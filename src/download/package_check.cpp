#include "download/package_check.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <wintrust.h>

#include "download/download_util.h"
#include "trust/sha256_blocks.h"
#include "trust/sha256_hasher.h"
#include "utils/log.h"

namespace Download {

bool IsSha256Segment(const std::string& segment) { return segment.size() == 64 && Utils::IsDigestText(segment); }

bool UsesWrittenDigests(const std::string& segment) {
  // Without the instructions the SHA-256 would cost more than the MD5.
  return segment.size() == 32 && Utils::HasSha256Instructions();
}

PackageVerdict CheckPackage(HANDLE held, const std::wstring& path, const std::string& segment,
                            const Utils::PublisherPolicy& publisher, const WrittenDigests* written) {
  PackageVerdict verdict;
  const bool sha256 = IsSha256Segment(segment);
  verdict.digestNamed = segment.size() == 32 || sha256;
  const bool fromWritten = written && UsesWrittenDigests(segment);
  const Utils::DigestKind kind = !verdict.digestNamed || fromWritten ? Utils::DigestKind::kNone
                                 : sha256                            ? Utils::DigestKind::kSha256
                                                                     : Utils::DigestKind::kMd5;
  // The held bytes against the written ones, beside the signature's read
  // and the rest of the MD5: one thread less than there are processors
  // compares from the start, this one joins when it is free.
  std::unique_ptr<Utils::HeldBytesComparison> comparison;
  std::vector<std::thread> comparing;
  if (fromWritten) {
    int64_t covered = 0;
    for (const Utils::WrittenRange& range : written->ranges) covered = std::max(covered, range.offset + range.size);
    // Every byte before the held ones must be compared.
    if (covered >= written->heldFrom) {
      comparison = std::make_unique<Utils::HeldBytesComparison>(held, written->ranges);
      const unsigned beside = std::max(2u, std::thread::hardware_concurrency()) - 1;
      for (unsigned i = 0; i < beside; ++i) comparing.emplace_back([&comparison] { comparison->Work(); });
    }
  }
  Utils::ProgramCheck check = Utils::CheckProgram(held, path, kind, publisher);
  const std::string writtenMd5 = written && written->md5 ? written->md5(held) : std::string();
  if (comparison) comparison->Work();
  for (std::thread& thread : comparing) thread.join();
  const bool same = comparison && comparison->Same();
  if (fromWritten) {
    // Otherwise nothing is known of the held bytes.
    if (!same) DEBUG_LOG_LINE(L"the held package is not the bytes written: %s", path.c_str());
    check.digest = same ? writtenMd5 : std::string();
    if (writtenMd5.empty()) {
      // Our own hashing failed, which says nothing of the bytes: the held
      // package is read for its MD5 rather than downloaded again.
      DEBUG_LOG_LINE(L"the MD5 of the written bytes could not be finished; reading the held package: %s", path.c_str());
      check.digest = Utils::HandleMd5(held);
    }
  }
  std::string expected = segment;
  if (sha256)
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  verdict.digestMatches = verdict.digestNamed && !check.digest.empty() && check.digest == expected;
  verdict.signature = std::move(check.signature);
  return verdict;
}

long PublisherRefusal(const Utils::SignatureVerdict& signature, const std::wstring& path,
                      const InstallEventCallback& send) {
  if (signature.Trusted()) {
    if (!signature.signerName.empty()) DEBUG_LOG_LINE(L"package signed by %s", signature.signerName.c_str());
    return 0;
  }
  // Said in so many words: to a user the refusal shows as the network-failure
  // prompt, so the log and the analytics reason are where it can be told apart.
  // The English words come first: the debug channel may cut a long record.
  const std::wstring system = signature.status != 0 ? SystemErrorText(static_cast<DWORD>(signature.status)) : L"";
  const std::wstring reason = signature.Describe() + L"；publisher check" + (system.empty() ? L"" : L": " + system);
  DEBUG_LOG_LINE(L"publisher check refused the package (%s): %s: %s",
                 system.empty() ? L"the signer is not the named publisher" : system.c_str(), reason.c_str(),
                 path.c_str());
  send(InstallEventCode::DL_CODE_NOTICE, 0.0, reason);
  return signature.status != 0 ? signature.status : static_cast<long>(TRUST_E_FAIL);
}

void DiscardPackage(std::unique_ptr<Utils::HeldFile>& package, const std::wstring& path) {
  package.reset();
  if (::DeleteFileW(path.c_str())) return;
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) DEBUG_LOG_LINE(L"the package %s cannot be deleted: %lu", path.c_str(), error);
}

}  // namespace Download
