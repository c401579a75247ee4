#pragma once
// A check of a TLS server that does not rely on the TLS library alone.

#include <windows.h>

#include <wincrypt.h>

#include <string>

namespace Net {

// True only when the server's certificate (with the intermediates in its
// own store) chains to a root of the system's trust store and is valid for
// the host. Schannel verifies the server on Windows, but not every Schannel
// does (Wine's accepts any certificate), and what travels over the
// installer's connections is run with administrator rights or carries
// device identifiers.
bool IsServerCertificateTrusted(PCCERT_CONTEXT certificate, const std::wstring& host);

}  // namespace Net
