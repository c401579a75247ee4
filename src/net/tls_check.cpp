// The certificate chain and host name of a TLS server, checked with the
// system's own chain engine and trust store.
#include "net/tls_check.h"

#include "trust/certificate.h"

namespace Net {

bool IsServerCertificateTrusted(PCCERT_CONTEXT certificate, const std::wstring& host) {
  if (!certificate || host.empty()) return false;

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT rawChain = nullptr;
  // Intermediates the server sent are in the certificate's own store. The
  // machine's context: a root only the current user trusts (which needs no
  // elevation to add) does not vouch for the server of an elevated download.
  if (!::CertGetCertificateChain(HCCE_LOCAL_MACHINE, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                 nullptr, &rawChain) ||
      !rawChain)
    return false;
  const Utils::UniqueCertChain chain(rawChain);

  // Revocation is Schannel's business; an unknown revocation state is no
  // reason to refuse here. Every other problem of the chain is: some chain
  // policies let a partial chain (no trusted root at all) through.
  constexpr DWORD kRevocationOnly = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if ((chain.get()->TrustStatus.dwErrorStatus & ~kRevocationOnly) != 0) return false;

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof(status);
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) return false;
  return status.dwError == 0;
}

}  // namespace Net
