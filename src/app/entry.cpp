// The proxy settings bring curl's header and with it winsock2.h, which must
// come before windows.h.
#include <winsock2.h>

#include "app/entry.h"

#include "analytics/report/report.h"
#include "app/crash_filter.h"
#include "app/search_path.h"
#include "config/install_config.h"
#include "download/curl_global.h"
#include "download/proxy_resolver.h"
#include "toolkit/paint_manager.h"
#include "toolkit/skin_archive_prefetch.h"
#include "ui/main_wnd.h"
#include "ui/window_shadow.h"
#include "utils/log.h"
#include "utils/process.h"

int RunInstaller(HINSTANCE instance, const EntryOptions& options) {
  HardenLibrarySearch();
  CCrashReporter crashReporter([] { ReportCrashExit(); });

  // Runs once the window is on the screen (or as soon as something needs
  // curl); every curl user waits for it, and a failure is settled on this
  // thread before the downloader is chosen.
  CCurlGlobal::Begin(
      [] {
        g_InstallConfig.CurlReady = false;
        ReportCurlInitFailed();
      },
      options.curlInit);

  Utils::NamedMutex guard(L"Installer_lumavoxapp");
  guard.Acquire();
  if (!guard.Held()) {
    CCurlGlobal::End();
    return kExitOtherInstance;
  }

  // Before the switches: the tracker's fixed properties are those of the
  // configuration file.
  if (g_InstallConfig.IsEnableAppAnalytics) InitAnalytics();
  g_InstallConfig.ApplySwitches();
  Download::SetProxyOverride(g_InstallConfig.Proxy);

  SkinUI::CPaintManager::SetInstance(instance);
  SkinUI::CPaintManager::SetResourceKind(SkinUI::SkinResourceKind::Packed);
  const SkinUI::CSkinArchivePrefetch archive(instance, SkinDescriptor().resourceId);
  CWindowShadow::Initialize(instance);

  if (options.beforeWindow) options.beforeWindow();

  int exitCode = kExitNormal;
  {
    CMainWnd window;
    if (window.Create(nullptr, L"Lumavox", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0) != nullptr) {
      window.CenterWindow();
      // The first paint now, ahead of the messages already queued; curl's
      // initialisation follows it.
      ::UpdateWindow(window.GetHWND());
      CCurlGlobal::Start();
      window.ShowModal();
    } else if (!window.IsSkinBuilt()) {
      DEBUG_LOG_LINE(L"main window not created: %lu", ::GetLastError());
      exitCode = kExitNoWindow;
    }

    CCurlGlobal::Settle();
    if (g_InstallConfig.IsEnableAppAnalytics) ReleaseAnalytics();
    CCurlGlobal::End();
  }
  guard.Release();
  return exitCode;
}
