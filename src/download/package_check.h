#pragma once
// The last looks at a finished package before it is handed over with 1003,
// taken on the handle that holds it until it has started: what is checked is
// what runs.

// winsock2.h ahead of windows.h, as the curl users of the download headers need it.
#include <winsock2.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/install_event.h"
#include "trust/publisher_check.h"
#include "trust/sha256_hasher.h"
#include "utils/held_file.h"

namespace Download {

// The final URL's digest segment holds a SHA-256 (64 hex digits) rather
// than the usual MD5 (32 characters).
bool IsSha256Segment(const std::string& segment);

struct PackageVerdict {
  bool digestNamed = false;           // the segment names an MD5 or a SHA-256
  bool digestMatches = false;         // of the held bytes, in any case for SHA-256
  Utils::SignatureVerdict signature;  // trusted when no publisher is named
};
// The digest the segment names and, when a publisher is named, the
// signature, in one read of the held bytes. A digest that cannot be
// computed proves nothing: a mismatch.
//
// written, when given, holds the digests taken as the package was written:
// for an MD5 segment on a processor with SHA instructions, the held bytes
// are then read for the SHA-256 of each written range (on one thread per
// processor), and the MD5 counts only when every range matches: the held
// bytes are the written bytes as far as the MD5 took them before the hold,
// and it takes the rest from the hold itself.
// When the MD5 of the written bytes cannot be finished, that of the held
// bytes is taken instead.
struct WrittenDigests {
  // From the start of the package, one after the other, at least up to heldFrom.
  std::vector<Utils::WrittenRange> ranges;
  // Where the MD5 of the written bytes stopped and that of the held ones begins.
  int64_t heldFrom = 0;
  // The package's MD5: the written bytes before heldFrom, then the bytes the
  // handle holds from heldFrom to its end. Called once, with the held handle.
  std::function<std::string(HANDLE held)> md5;
};
PackageVerdict CheckPackage(HANDLE held, const std::wstring& path, const std::string& segment,
                            const Utils::PublisherPolicy& publisher, const WrittenDigests* written = nullptr);
// Whether CheckPackage takes the digests of written bytes for this segment:
// a downloader hashes what it writes only then.
bool UsesWrittenDigests(const std::string& segment);

// 0 when the signature lets the package run; otherwise the system's code
// for the refusal (TRUST_E_FAIL when the system found nothing wrong but the
// signer), which is logged and sent as a 1006 notice with the reason; the
// caller then lets the package go, deletes it and ends with 1004.
long PublisherRefusal(const Utils::SignatureVerdict& signature, const std::wstring& path,
                      const InstallEventCallback& send);

// Lets the hold on a package go and deletes the file: refused bytes, or
// whatever a failed attempt left, are no package for anyone, and on a tight
// drive they would leave no room for the next attempt. A failed delete is
// logged.
void DiscardPackage(std::unique_ptr<Utils::HeldFile>& package, const std::wstring& path);

}  // namespace Download
