#include "install/uninstaller.h"

#include "config/install_config.h"
#include "install/child_output_reader.h"
#include "install/paths.h"
#include "install/protocol_values.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/process.h"
#include "utils/publisher_check.h"
#include "utils/text.h"
#include "utils/thread.h"

using namespace InstallEventCode;

namespace {

constexpr int kVerdictSuccess = 1;
constexpr int kVerdictFailure = 1000;
const wchar_t kUninstallFailedText[] = L"安装包卸载失败";
const wchar_t kMissingUninstallerText[] = L"可执行卸载文件不存在";

// The uninstaller reads its own output between reads; waiting longer on an
// empty pipe would only delay the download that follows.
constexpr DWORD kIdleWaitMs = 20;

}  // namespace

CUnInstaller::CUnInstaller(InstallEventCallback callback, std::wstring exePath, std::wstring oldInstallDir,
                           InstallEnvironment environment)
    : callback_(std::move(callback)),
      exePath_(std::move(exePath)),
      oldInstallDir_(std::move(oldInstallDir)),
      environment_(std::move(environment)) {}

CUnInstaller::~CUnInstaller() {
  thread_.reset();
  copy_.reset();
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
  copy_ = std::move(copy);
  refusal_ = std::move(refusal);
  thread_ = std::make_unique<Utils::Thread>(this, L"UnInstaller",
                                            [](void* self) { static_cast<CUnInstaller*>(self)->Run(); });
  if (!thread_->Handle()) {
    thread_.reset();
    copy_.reset();
    return;
  }
  thread_->Resume();
}

int CUnInstaller::ParseOutput(const std::wstring& chunk) {
  using namespace InstallProtocol;
  int verdict = 0;
  std::wstring v;
  for (const std::wstring& line : SplitLines(chunk)) {
    if (MatchKey(line, L"Progress=", v)) {
      callback_(UNIST_CODE_PROGRESS, NumberValue(v), std::wstring());
    } else if (MatchKey(line, L"Error=", v)) {
      callback_(UNIST_CODE_ERROR, 0, TextValue(v));
      verdict = kVerdictFailure;
    } else if (MatchKey(line, L"State=", v)) {
      const std::wstring word = WordValue(v);
      if (word == L"Success") {
        callback_(UNIST_CODE_SUCCESS, 0, std::wstring());
        verdict = kVerdictSuccess;
      } else if (word == L"Fail") {
        callback_(UNIST_CODE_ERROR, 0, kUninstallFailedText);
        verdict = kVerdictFailure;
      }
    } else if (MatchKey(line, L"Encode=", v)) {
      codePage_ = WordValue(v) == L"UTF8" ? 65001 : 0;
    }
  }
  return verdict;
}

void CUnInstaller::Run() {
  if (!refusal_.empty()) {
    copy_.reset();
    callback_(UNIST_CODE_FAIL, 2, refusal_);
    return;
  }
  // Only the copy made for this run, still held, is ever started; that its
  // path still names it is checked again as the process is created.
  if (!InstallPaths::FileExists(exePath_) || !copy_) {
    copy_.reset();
    callback_(UNIST_CODE_FAIL, 1, kMissingUninstallerText);
    return;
  }
  // Elevated, only the named publisher's uninstaller runs, checked on the
  // handle that keeps the copy as it is until it has started.
  const Utils::PublisherPolicy publisher = g_InstallConfig.Publisher();
  if (publisher.Named()) {
    const Utils::SignatureVerdict verdict = Utils::VerifyPublisher(copy_->Handle(), exePath_, publisher);
    if (!verdict.Trusted()) {
      const std::wstring reason = verdict.Describe();
      DEBUG_LOG_LINE(L"uninstaller refused: %s: %s", exePath_.c_str(), reason.c_str());
      copy_.reset();
      callback_(UNIST_CODE_FAIL, 2, reason);
      return;
    }
  }
  callback_(UNIST_CODE_PROGRESS, 0, std::wstring());
  CChildOutputReader::Options options;
  options.stopAtVerdict = false;
  options.idleWaitMs = kIdleWaitMs;
  options.launched = [this] { copy_.reset(); };
  // Its own folder, the private one: nothing of the caller's current folder.
  options.workingDir = InstallPaths::ParentFolder(exePath_);
  options.image = copy_.get();
  const CChildOutputReader::Outcome run = CChildOutputReader::RunChild(
      process_, commandLine_, codePage_, [this](const std::wstring& chunk) { return ParseOutput(chunk); }, options,
      L"uninstaller");
  copy_.reset();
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
