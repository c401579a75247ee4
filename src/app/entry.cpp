// curl's header, which some of these bring, wants winsock2.h before windows.h.
#include <winsock2.h>

#include "app/entry.h"

#include "analytics/report/report.h"
#include "app/crash_filter.h"
#include "app/search_path.h"
#include "app/silent_run.h"
#include "config/deployment_options.h"
#include "config/install_config.h"
#include "net/curl_global.h"
#include "toolkit/process_settings.h"
#include "toolkit/skin_archive_prefetch.h"
#include "toolkit/window_shadow.h"
#include "ui/main_wnd.h"
#include "utils/log.h"
#include "utils/log_file.h"
#include "utils/process.h"
#include "utils/text.h"

namespace {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : folder.substr(0, slash);
}

// The log file a run was asked for, or a silent run's own; false when the
// file asked for cannot be used.
bool OpenRunLog(const DeploymentOptions& deployment) {
  DWORD error = 0;
  if (!deployment.logPath.empty()) {
    if (Utils::OpenLogFile(deployment.logPath, Utils::LogFileMode::kAppend, &error)) return true;
    DEBUG_LOG_LINE(L"-log=%s cannot be used: %lu", deployment.logPath.c_str(), error);
    return false;
  }
  if (deployment.silent) {
    const std::wstring path = DefaultSilentLogPath();
    if (path.empty() || !Utils::OpenLogFile(path, Utils::LogFileMode::kCreateNew, &error))
      DEBUG_LOG_LINE(L"no log file %s: %lu", path.c_str(), error);
  }
  return true;
}

// The last record names the exit code and the file it is written to.
void CloseRunLog(int exitCode) {
  const std::wstring path = Utils::LogFilePath();
  DEBUG_LOG_LINE(L"exit code %d; log %s", exitCode, path.empty() ? L"(none)" : path.c_str());
  Utils::CloseLogFile();
}

// The run once it is the only installer of the product and its log is open.
int RunAlone(HINSTANCE instance, const EntryOptions& options, const DeploymentOptions& deployment,
             CInstallConfig& config);

}  // namespace

int RunInstaller(HINSTANCE instance, const EntryOptions& options) {
  HardenLibrarySearch();
  // The run's one configuration record, handed down from here; it outlives
  // everything below that reads it.
  CInstallConfig config;
  CCrashReporter crashReporter([] { ReportCrashExit(); });

  // The deployment switches decide between the window and a silent run
  // before anything else; help is all a run with "-help" does.
  const DeploymentOptions deployment = DeploymentOptions::Parse(::GetCommandLineW(), ExeFolder());
  if (deployment.help) {
    ::MessageBoxW(nullptr, DeploymentHelpText(), L"Lumavox", MB_OK | MB_ICONINFORMATION);
    return kExitNormal;
  }

  Utils::NamedMutex guard(L"Installer_lumavoxapp");
  guard.Acquire();
  if (!guard.Held()) return deployment.silent ? SilentExit::kOtherInstance : kExitOtherInstance;
  if (!OpenRunLog(deployment) && deployment.silent) return SilentExit::kBadSwitch;

  // Its last record comes after everything the run started has ended.
  const int exitCode = RunAlone(instance, options, deployment, config);
  CloseRunLog(exitCode);
  return exitCode;
}

namespace {

// curl's global state and analytics end with their owners here, in reverse
// order of their start.
int RunAlone(HINSTANCE instance, const EntryOptions& options, const DeploymentOptions& deployment,
             CInstallConfig& config) {
  if (!deployment.problem.empty()) {
    DEBUG_LOG_LINE(L"bad switch %s", deployment.problem.c_str());
    if (!deployment.silent) {
      const std::wstring text = L"Bad switch " + deployment.problem + L"\r\n\r\n" + DeploymentHelpText();
      ::MessageBoxW(nullptr, text.c_str(), L"Lumavox", MB_OK | MB_ICONWARNING);
    }
    return SilentExit::kBadSwitch;
  }

  // Runs once the window is on the screen (or as soon as something needs
  // curl); every curl user waits for it, and a failure is settled on this
  // thread before the downloader is chosen.
  const CCurlGlobal curl(
      [&config] {
        config.CurlReady = false;
        ReportCurlInitFailed();
      },
      options.curlInit);

  // Before the switches: the tracker's fixed properties are those of the
  // configuration file. Released at the end if the switches left analytics
  // on.
  const CAnalyticsSession analytics(config);
  config.ApplySwitches();
  config.OfflinePackage = deployment.packagePath;
  config.OfflinePackageSha256 = Utils::WideToNarrow(deployment.packageSha256, CP_UTF8);

  if (deployment.silent) {
    CCurlGlobal::Start();
    CCurlGlobal::Settle();
    return RunSilentInstall(deployment, config);
  }

  // What every window of this run shares; the windows are gone before it.
  SkinUI::CProcessSettings toolkit(instance, SkinUI::SkinResourceKind::Packed);
  // The first page's background too: the biggest image, and at 150 % or
  // 200 % also resampled.
  const SkinUI::CSkinArchivePrefetch archive(toolkit, SkinDescriptor().resourceId, {L"res\\mainWnd\\bg1.png"});
  toolkit.SetShadows(SkinUI::CWindowShadow::Initialize(instance));

  if (options.beforeWindow) options.beforeWindow();

  int exitCode = kExitNormal;
  {
    CMainWnd window(toolkit, config);
    const HWND made = window.Create(nullptr, L"Lumavox", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
    const DWORD error = ::GetLastError();
    // A window that is not there, or is there without its skin, shows the
    // user nothing to act on: the run ends as failed, and says why.
    if (made == nullptr || !::IsWindow(made) || !window.IsSkinBuilt()) {
      DEBUG_LOG_LINE(L"main window not created: %s (%lu)",
                     made == nullptr     ? L"the system made no window"
                     : !::IsWindow(made) ? L"the window was gone before it was shown"
                                         : L"its skin was not built",
                     error);
      exitCode = kExitNoWindow;
    } else {
      window.CenterWindow();
      // The first paint now, ahead of the messages already queued; curl's
      // initialisation follows it.
      ::UpdateWindow(window.GetHWND());
      CCurlGlobal::Start();
      window.ShowModal();
    }
  }
  // The window is gone, and with it the workers of its pipeline: none uses
  // curl or reports any more when analytics and curl end.
  CCurlGlobal::Settle();
  return exitCode;
}

}  // namespace
