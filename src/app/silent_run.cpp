/*
 * Runs the installer without a window for deployment tools. Parsed switches become
 * HeadlessOptions, the headless flow runs once on this thread, and its outcome is mapped to a
 * process exit code. Events, prompts and the final result go to the debug log. SilentExitCode
 * folds several outcomes into shared codes, and DefaultSilentLogPath names a new log file per run
 * from the local time and the process id.
 */
#include "app/silent_run.h"

#include <windows.h>

#include <shlwapi.h>

#include <cwchar>
#include <cwctype>

#include "config/install_config.h"
#include "utils/log.h"

// A kept copy counts as success, both refusal outcomes share the publisher code, and a timeout is
// reported as a plain failure; the return after the switch covers a value outside the listed
// enumerators.
int SilentExitCode(HeadlessOutcome outcome) {
  switch (outcome) {
    case HeadlessOutcome::kInstalled:
    case HeadlessOutcome::kKept:
      return SilentExit::kInstalled;
    case HeadlessOutcome::kDownloadFailed:
      return SilentExit::kDownloadFailed;
    case HeadlessOutcome::kPackageFailed:
      return SilentExit::kPackageFailed;
    case HeadlessOutcome::kLowDiskSpace:
      return SilentExit::kLowDiskSpace;
    case HeadlessOutcome::kProductRunning:
      return SilentExit::kProductRunning;
    case HeadlessOutcome::kBadFolder:
      return SilentExit::kBadFolder;
    case HeadlessOutcome::kPublisherRefused:
    case HeadlessOutcome::kWorkFolderRefused:
      return SilentExit::kPublisherRefused;
    case HeadlessOutcome::kFailed:
    case HeadlessOutcome::kTimedOut:
      return SilentExit::kFailed;
  }
  return SilentExit::kFailed;
}

std::wstring DefaultSilentLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
  // is too small, so a result above MAX_PATH means the path did not fit and no log path is given.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return L"";
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  wchar_t name[96] = {};
  // Seconds plus the process id keep two runs started in the same second apart.
  std::swprintf(name, 96, L"LumavoxSetup_%04d%02d%02d_%02d%02d%02d_%lu.log", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, ::GetCurrentProcessId());
  // GetTempPathW's result ends in a backslash, so the name is appended directly.
  return std::wstring(temp) + name;
}

namespace {

// "X:\..." : a folder a drive tool can be asked about and nobody's current
// folder decides.
bool IsAbsoluteDrivePath(const std::wstring& path) {
  // Needs a letter, a colon and a separator: "C:\x" passes, while "C:x" (relative to that drive's
  // current folder) and "\\server\share" fail.
  return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

int RunSilentInstall(const DeploymentOptions& options, const CInstallConfig& config) {
  HeadlessOptions run;
  run.launch = options.launch ? HeadlessOptions::Launch::kAlways : HeadlessOptions::Launch::kNever;
  run.keepExisting = options.keepExisting;
  // A -dir that is not an absolute drive path ends the run before any flow starts; a good one is
  // treated as a custom folder, so the subfolder is added as on the custom page.
  if (!options.dir.empty()) {
    if (!IsAbsoluteDrivePath(options.dir)) {
      DEBUG_LOG_LINE(L"-dir=%s is no folder with a drive letter", options.dir.c_str());
      return SilentExit::kBadFolder;
    }
    run.folder = options.dir;
    run.customFolder = true;
  }
  run.onEvent = [](int32_t code, double value, const std::wstring& text, uint64_t) {
    // Download and install progress are skipped so the log keeps state changes rather than a line
    // per progress step.
    if (code == InstallEventCode::DL_CODE_PROGRESS || code == InstallEventCode::IST_CODE_PROGRESS) return;
    DEBUG_LOG_LINE(L"event %d %g %s", code, value, text.c_str());
  };
  run.onPrompt = [](InstallPrompt prompt, const std::wstring& text) {
    DEBUG_LOG_LINE(L"prompt %s answered without a window %s", InstallPromptName(prompt), text.c_str());
  };
  if (!config.OfflinePackage.empty())
    DEBUG_LOG_LINE(L"package given: %s%s", config.OfflinePackage.c_str(),
                   config.OfflinePackageSha256.empty() ? L"" : L" (with its SHA-256)");

  // The records are passed by reference; Run waits for the pipeline's workers before returning, so
  // they outlive every use.
  InstallFlowRecords records;
  CHeadlessInstall install(records, config);
  const HeadlessResult result = install.Run(run);
  if (result.outcome == HeadlessOutcome::kPackageFailed) {
    // The package's verdict: its text and the code it reported.
    DEBUG_LOG_LINE(L"the package reported failure: %g %s", result.value, result.text.c_str());
  }
  DEBUG_LOG_LINE(L"outcome: %s, folder %s", HeadlessOutcomeName(result.outcome), result.folder.c_str());
  return SilentExitCode(result.outcome);
}
