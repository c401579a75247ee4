// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include "app/entry.h"

#include "analytics/report/report.h"
#include "app/crash_filter.h"
#include "app/search_path.h"
#include "config/install_config.h"
#include "download/proxy_resolver.h"
#include "toolkit/paint_manager.h"
#include "ui/main_wnd.h"
#include "ui/window_shadow.h"
#include "utils/log.h"
#include "utils/process.h"

int RunInstaller(HINSTANCE instance, const EntryOptions& options) {
  HardenLibrarySearch();
  CCrashReporter crashReporter([] { ReportCrashExit(); });

  const bool curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  if (!curlReady) {
    g_InstallConfig.CurlReady = false;
    ReportCurlInitFailed();
  }

  Utils::NamedMutex guard(L"Installer_lumavoxapp");
  guard.Acquire();
  if (!guard.Held()) {
    if (curlReady) curl_global_cleanup();
    return kExitOtherInstance;
  }

  // Before the switches: the tracker's fixed properties are those of the
  // configuration file.
  if (g_InstallConfig.IsEnableAppAnalytics) InitAnalytics();
  g_InstallConfig.ApplySwitches();
  Download::SetProxyOverride(g_InstallConfig.Proxy);

  SkinUI::CPaintManager::SetInstance(instance);
  SkinUI::CPaintManager::SetResourceKind(SkinUI::SkinResourceKind::Packed);
  CWindowShadow::Initialize(instance);

  if (options.beforeWindow) options.beforeWindow();

  int exitCode = kExitNormal;
  {
    CMainWnd window;
    if (window.Create(nullptr, L"Lumavox", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0) != nullptr) {
      window.CenterWindow();
      window.ShowModal();
    } else if (!window.IsSkinBuilt()) {
      DEBUG_LOG_LINE(L"main window not created: %lu", ::GetLastError());
      exitCode = kExitNoWindow;
    }

    if (g_InstallConfig.IsEnableAppAnalytics) ReleaseAnalytics();
    if (curlReady) curl_global_cleanup();
  }
  guard.Release();
  return exitCode;
}
