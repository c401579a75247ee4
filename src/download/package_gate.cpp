#include "download/package_gate.h"

#include "download/download_util.h"
#include "utils/log.h"

namespace Download {

namespace {

// Said in so many words: to a user the refusal shows as the network-failure
// prompt, so the log and the analytics reason are where it can be told apart.
// The English words come first: the debug channel may cut a long record.
std::wstring PublisherReason(const Utils::SignatureVerdict& signature, const std::wstring& path) {
  const std::wstring system = signature.status != 0 ? SystemErrorText(static_cast<DWORD>(signature.status)) : L"";
  const std::wstring reason = signature.Describe() + L"；publisher check" + (system.empty() ? L"" : L": " + system);
  DEBUG_LOG_LINE(L"publisher check refused the package (%s): %s: %s",
                 system.empty() ? L"the signer is not the named publisher" : system.c_str(), reason.c_str(),
                 path.c_str());
  return reason;
}

}  // namespace

PackageDecision JudgePackage(std::unique_ptr<Utils::HeldFile> package, const std::wstring& path,
                             const PackageDemand& demand, const Utils::PublisherPolicy& publisher) {
  PackageDecision decision;
  decision.digestNamed = NamesDigest(demand.digest);
  auto refuse = [&](PackageOutcome outcome) {
    DiscardPackage(package, path);
    decision.outcome = outcome;
    return std::move(decision);
  };
  // Without a publisher to ask, the digest given is the only thing that can
  // vouch for a file anyone may have put there; one given that is no digest
  // cannot match.
  if (demand.given && demand.digest.empty() && !publisher.Named()) return refuse(PackageOutcome::kUnverifiable);
  if (demand.given && !demand.digest.empty() && !decision.digestNamed) return refuse(PackageOutcome::kDigestRefused);
  // Nothing held is nothing that was checked.
  if (!package) return refuse(PackageOutcome::kDigestRefused);

  const PackageVerdict verdict = CheckPackage(package->Handle(), path, demand.digest, publisher, demand.written);
  if (decision.digestNamed && !verdict.digestMatches)
    return refuse(demand.mayFetchAgain ? PackageOutcome::kFetchAgain : PackageOutcome::kDigestRefused);
  if (!verdict.signature.Trusted()) {
    decision.reason = PublisherReason(verdict.signature, path);
    return refuse(PackageOutcome::kPublisherRefused);
  }
  if (!verdict.signature.signerName.empty())
    DEBUG_LOG_LINE(L"package signed by %s", verdict.signature.signerName.c_str());
  decision.outcome = PackageOutcome::kHandOver;
  decision.package = std::move(package);
  return decision;
}

}  // namespace Download
