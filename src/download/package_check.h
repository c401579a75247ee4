#pragma once
// The last looks at a finished package before it is handed over with 1003,
// taken on the handle that holds it until it has started: what is checked is
// what runs.

// winsock2.h ahead of windows.h, as the curl users of the download headers need it.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include "events/install_event.h"
#include "utils/publisher_policy.h"

namespace Download {

// The final URL's digest segment holds a SHA-256 (64 hex digits) rather
// than the usual MD5 (32 characters).
bool IsSha256Segment(const std::string& segment);
// The SHA-256 of the held bytes against the segment, in any case. A digest
// that cannot be computed proves nothing: a mismatch.
bool Sha256Matches(HANDLE held, const std::string& segment);

// When a publisher is named: the package's signature, its chain and its
// signer. 0 when it may run; otherwise the system's code for the refusal
// (TRUST_E_FAIL when the system found nothing wrong but the signer), which
// is logged and sent as a 1006 notice with the reason; the caller then lets
// the package go, deletes it and ends with 1004.
long PublisherRefusal(HANDLE held, const std::wstring& path, const Utils::PublisherPolicy& publisher,
                      const InstallEventCallback& send);

}  // namespace Download
