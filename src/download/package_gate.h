#pragma once
// The one decision over a package whose bytes are in, for every downloader
// and the offline package: its digest and its publisher are checked on the
// hold it came with, and it is handed over, fetched once more, or thrown
// away for good. The downloaders only move bytes and report the outcome
// (download_events.h): a policy written once cannot drift between them.

#include <memory>
#include <string>

#include "download/package_check.h"
#include "trust/publisher_policy.h"
#include "utils/held_file.h"

namespace Download {

// What the owner asks of its package.
struct PackageDemand {
  // The digest the package must have: an MD5 (32 characters) or a SHA-256
  // (64 hex digits). From a final URL's segment, anything else names none,
  // and the publisher alone is asked.
  std::string digest;
  // The digest was given with the package (an offline package): then it
  // must be one, and with no publisher to ask, one is required.
  bool given = false;
  // A mismatch may be fetched once more instead of ending the download.
  bool mayFetchAgain = false;
  // The digests taken as the bytes were written, when there are any.
  const WrittenDigests* written = nullptr;
};

enum class PackageOutcome {
  kHandOver,          // it is the package: hand it over, still held (1003)
  kFetchAgain,        // its digest did not match: gone; fetch it once more (1005)
  kDigestRefused,     // its digest did not match: gone, for good (1004)
  kUnverifiable,      // nothing vouches for it, neither a publisher nor a digest: gone, for good
  kPublisherRefused,  // not signed as the publisher policy asks: gone, for good
};

struct PackageDecision {
  PackageOutcome outcome = PackageOutcome::kDigestRefused;
  // A digest was named to check the package against.
  bool digestNamed = false;
  // With kHandOver: the package, held since it was checked.
  std::unique_ptr<Utils::HeldFile> package;
  // With kPublisherRefused: what is wrong with the signature, for the notice
  // (and the analytics reason it becomes).
  std::wstring reason;
  // Refused for what it is: another downloader would fetch the same bytes.
  bool Refused() const {
    return outcome == PackageOutcome::kDigestRefused || outcome == PackageOutcome::kUnverifiable ||
           outcome == PackageOutcome::kPublisherRefused;
  }
};

// Judges the held package at path: whatever is not handed over is let go
// and deleted (refused bytes are no package for anyone, and on a tight drive
// they would leave no room for the next attempt). Logs what it refuses and
// why.
PackageDecision JudgePackage(std::unique_ptr<Utils::HeldFile> package, const std::wstring& path,
                             const PackageDemand& demand, const Utils::PublisherPolicy& publisher);

}  // namespace Download
