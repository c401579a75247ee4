#include "install/uninstaller.h"

#include "install/paths.h"
#include "trust/publisher_check.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/text.h"

using namespace InstallEventCode;

namespace {

const wchar_t kUninstallFailedText[] = L"安装包卸载失败";
const wchar_t kMissingUninstallerText[] = L"可执行卸载文件不存在";

// The uninstaller reads its own output between reads; waiting longer on an
// empty pipe would only delay the download that follows.
constexpr DWORD kIdleWaitMs = 20;

}  // namespace

CUnInstaller::CUnInstaller(InstallEventCallback callback, std::wstring exePath, std::wstring oldInstallDir,
                           Utils::PublisherPolicy publisher, InstallEnvironment environment)
    : callback_(std::move(callback)),
      exePath_(std::move(exePath)),
      oldInstallDir_(std::move(oldInstallDir)),
      publisher_(std::move(publisher)),
      environment_(std::move(environment)),
      run_({L"uninstaller", L"UnInstaller", /*stopAtVerdict=*/false, kIdleWaitMs}) {
  using namespace InstallProtocol;
  keys_ = {
      {L"Progress=",
       [this](const std::wstring& v) {
         callback_(UNIST_CODE_PROGRESS, NumberValue(v), std::wstring());
         return kNoVerdict;
       }},
      {L"Error=",
       [this](const std::wstring& v) {
         callback_(UNIST_CODE_ERROR, 0, TextValue(v));
         return kVerdictFailure;
       }},
      StateRule([this] { callback_(UNIST_CODE_SUCCESS, 0, std::wstring()); },
                [this] { callback_(UNIST_CODE_ERROR, 0, kUninstallFailedText); }),
      // Only "UTF8" switches the uninstaller's output; no code page numbers.
      {L"Encode=",
       [this](const std::wstring& v) {
         codePage_ = EncodeCodePage(v, false);
         return kNoVerdict;
       }},
  };
}

std::wstring CUnInstaller::BuildCommandLine() const {
  const bool userIsAdmin = environment_.userIsAdmin && environment_.userIsAdmin();
  const bool processIsAdmin = environment_.processIsAdmin && environment_.processIsAdmin();
  // The path is quoted: unquoted, a path with blanks would let the system
  // try "C:\Users\John.exe" and the like first, with our rights.
  std::wstring cmd = L"\"" + exePath_ + L"\"";
  cmd += L" /S -adminact=";
  cmd += userIsAdmin ? L"true" : L"false";
  cmd += L" -authorizationact=";
  cmd += processIsAdmin ? L"true" : L"false";
  cmd += L" -console=show _?=" + oldInstallDir_;
  return cmd;
}

void CUnInstaller::Start(std::unique_ptr<Utils::HeldFile> copy, std::wstring refusal) {
  commandLine_ = BuildCommandLine();
  refusal_ = std::move(refusal);
  run_.Start(std::move(copy), [this] { Run(); });
}

int CUnInstaller::ParseOutput(const std::wstring& chunk) { return InstallProtocol::ParseChunk(chunk, keys_); }

void CUnInstaller::Run() {
  if (!refusal_.empty()) {
    run_.ReleaseImage();
    callback_(UNIST_CODE_FAIL, 2, refusal_);
    return;
  }
  // Only the copy made for this run, still held, is ever started; that its
  // path still names it is checked again as the process is created.
  if (!InstallPaths::FileExists(exePath_) || !run_.Image()) {
    run_.ReleaseImage();
    callback_(UNIST_CODE_FAIL, 1, kMissingUninstallerText);
    return;
  }
  // Elevated, only the named publisher's uninstaller runs, checked on the
  // handle that keeps the copy as it is until it has started.
  if (publisher_.Named()) {
    const Utils::SignatureVerdict verdict = Utils::VerifyPublisher(run_.Image()->Handle(), exePath_, publisher_);
    if (!verdict.Trusted()) {
      const std::wstring reason = verdict.Describe();
      DEBUG_LOG_LINE(L"uninstaller refused: %s: %s", exePath_.c_str(), reason.c_str());
      run_.ReleaseImage();
      callback_(UNIST_CODE_FAIL, 2, reason);
      return;
    }
  }
  callback_(UNIST_CODE_PROGRESS, 0, std::wstring());
  const CChildOutputReader::Outcome run =
      run_.RunChild(commandLine_, codePage_, [this](const std::wstring& chunk) { return ParseOutput(chunk); });
  if (!run.launched) {
    callback_(UNIST_CODE_FAIL, 2, std::wstring());
    return;
  }

  if (!run.verdictSeen) {
    if (run.exitCode == 0) {
      callback_(UNIST_CODE_SUCCESS, 1, std::wstring());
    } else {
      DEBUG_LOG_LINE(L"uninstaller ended without a verdict, exit code %lu", run.exitCode);
      callback_(UNIST_CODE_ERROR, 0, kUninstallFailedText);
    }
  }
}
