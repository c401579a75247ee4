#pragma once
// Whether a program the installer is about to start elevated carries a valid
// Authenticode signature by the product's publisher.

#include <windows.h>

#include <string>
#include <vector>

#include "trust/publisher_policy.h"

namespace Utils {

// A list of thumbprints as people write them: separated by commas,
// semicolons or blanks, in any case, with or without colons between the
// bytes. Entries that are not 64 hex digits are dropped.
std::vector<std::string> ParseThumbprints(const std::wstring& text);

enum class SignatureProblem {
  None,
  Unsigned,     // no signature at all
  Invalid,      // a signature that does not match the file, or cannot be read
  Untrusted,    // the certificate chain does not end in a trusted root, or is not valid now
  OtherSigner,  // a valid signature by someone the policy does not name
};

struct SignatureVerdict {
  SignatureProblem problem = SignatureProblem::None;
  long status = 0;          // the system's error code behind the problem (0 if none)
  std::wstring signerName;  // common name of the signer, when one was found
  std::string thumbprint;   // SHA-256 of the signer certificate, when one was found
  bool Trusted() const { return problem == SignatureProblem::None; }
  // One line for the notice and the log: what is wrong and the system's code.
  std::wstring Describe() const;
};

// Checks the open file's (read access) Authenticode signature: the signed
// message, its signer's key and the digest of the file's bytes; then the
// signer's chain against the system's trusted roots for code signing; then
// the signer against the policy. The handle is what is checked; the path
// only names it for the system. Never throws.
SignatureVerdict VerifyPublisher(HANDLE file, const std::wstring& path, const PublisherPolicy& policy);

enum class DigestKind { kNone, kMd5, kSha256 };

// The whole check a held program gets before it starts, in one read of its
// bytes: the digest its download names (lower-case hex; empty when not asked
// for or not readable) and, when the policy names a publisher, its
// signature (otherwise trusted without a look). Signatures the program
// cannot judge itself (timestamps, other digests) go to the system.
struct ProgramCheck {
  std::string digest;
  SignatureVerdict signature;
};
ProgramCheck CheckProgram(HANDLE file, const std::wstring& path, DigestKind digest, const PublisherPolicy& policy);

}  // namespace Utils
