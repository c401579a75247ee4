#pragma once
// The test child as the build signs it: signed/child_<state>.exe, where the
// state is publisher, renewed, foreign, rogue, expired, unsigned or altered,
// and the SHA-256 thumbprints of the test signers.

#include <windows.h>

#include <string>

#include "install/test_support.h"

namespace test {

inline const wchar_t kTestPublisher[] = L"Lumavox Test Publisher";

inline std::wstring SignedChild(const std::wstring& state) {
  return BuildPath(L"tests/fixtures/signing/signed/child_" + state + L".exe");
}

// 64 hex digits; empty when the build made no such signer.
inline std::string ThumbprintOf(const std::wstring& signer) {
  const std::string text = ReadBytes(BuildPath(L"tests/fixtures/signing/pki/" + signer + L".sha256"));
  return text.size() >= 64 ? text.substr(0, 64) : std::string();
}

}  // namespace test
