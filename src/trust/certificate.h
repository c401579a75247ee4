#pragma once
// The owners of the crypto API's certificate objects, for every part that
// checks a certificate (the publisher check, the TLS server check).

#include <windows.h>

#include <wincrypt.h>

#include "utils/handle.h"

namespace Utils {

struct CertContextTraits {
  using Type = PCCERT_CONTEXT;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type c) { return c != nullptr; }
  static bool Close(Type c) { return ::CertFreeCertificateContext(c) != FALSE; }
};
using UniqueCertContext = UniqueResource<CertContextTraits>;

struct CertChainTraits {
  using Type = PCCERT_CHAIN_CONTEXT;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type c) { return c != nullptr; }
  static void Close(Type c) { ::CertFreeCertificateChain(c); }
};
using UniqueCertChain = UniqueResource<CertChainTraits>;

}  // namespace Utils
