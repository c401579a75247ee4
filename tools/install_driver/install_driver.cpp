// Headless install driver: runs the whole download-and-install job through
// the installer window's own flow, without the window, and prints every
// event as it arrives. A developer's tool for trying a package and the tool
// the end-to-end tests drive. Prompts are answered as a user who does not
// retry would: "稍后再试" after a failed download, a close elsewhere.
//
//   install_driver.exe -downloadurl=URL [installer switches] [options]
//
// The installer's own switches (-downloadurl=, -downloadtype=, -instcmd=,
// ...) are applied as the installer applies them. Options:
//   --dir=FOLDER              install into FOLDER (default: the installer's
//                             default folder)
//   --custom-dir=FOLDER       FOLDER as chosen on the custom-install page
//                             (\lumavoxapp is added unless it is the default)
//   --desktop=true|false      desktop shortcut (default true)
//   --quicklaunch=true|false  quick-launch shortcut (default true)
//   --old-uninstaller=PATH    the installed version's uninstaller record; by
//                             default it comes from the registry record, as
//                             the window reads it ("" for none)
//   --user-admin=true|false, --process-admin=true|false
//                             the rights passed to the package (default: this
//                             machine's answers)
//   --no-records              do not write the install records
//   --timestamps              add the time of each event (FILETIME: 100 ns
//                             units since 1601, UTC) as a last field
//   --timeout=SECONDS         give up after this long (exit code 3)
//
// Output, UTF-8, one record per line, fields separated by tabs (control
// characters and "%" in texts are written as "%" and two hex digits, so a CR
// at the end of a text shows as %0D):
//   folder <folder>           old-uninstaller <path>
//   event <code> <value> <text> [<time>]
//   records settings|registry <folder> [failed <record> <system code>]
//                             launch <product>
//   prompt <name> [<text>]    (names: product-running, invalid-path,
//                             low-disk, poor-network, network-failure,
//                             install-failed, package-message)
//   result success|failure|timeout <code>   (code 0: nothing was started)
// Exit code: 0 installed, 1 failed, 2 bad arguments, 3 timed out.

// curl's headers bring in winsock2.h, which must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "config/install_config.h"
#include "download/proxy_resolver.h"
#include "install/download_installer.h"
#include "install/install_event_message.h"
#include "install/install_flow.h"
#include "install/install_records.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/text.h"

using namespace InstallEventCode;

namespace {

constexpr UINT_PTR kTimeoutTimer = 1;

// The event record posted to the driver's window, with the moment the
// worker raised it.
struct StampedEvent : InstallEvent {
  uint64_t time = 0;
};

uint64_t Now() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void Print(const std::wstring& line) {
  const std::string bytes = Utils::WideToNarrow(line + L"\n", CP_UTF8);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Control characters and "%" as "%" and two hex digits, so every record
// stays on one line and paths stay readable.
std::wstring Escape(const std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F || c == L'%') {
      out += L'%';
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Number(double value) {
  char text[64] = {};
  const auto result = std::to_chars(text, text + sizeof(text) - 1, value);
  *result.ptr = '\0';
  return Utils::NarrowToWide(text, CP_UTF8);
}

struct Options {
  std::map<std::wstring, std::wstring> values;  // "--name" -> value
  bool Has(const wchar_t* name) const { return values.count(name) != 0; }
  std::wstring Get(const wchar_t* name, const std::wstring& fallback = L"") const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

bool ParseBool(const std::wstring& text, bool& out) {
  if (text == L"true") return out = true, true;
  if (text == L"false") return out = false, true;
  return false;
}

constexpr UINT WM_FLOW_NOTIFICATION = WM_APP + 1;

// The window the flow talks to: a message-only window whose queue carries
// the pipeline's events and the flow's notifications, and a console for
// everything a user would have seen.
class DriverView : public IInstallFlowView {
 public:
  explicit DriverView(HWND window) : window_(window) {}

  void ShowPage(int) override {}
  int ShowPrompt(InstallPrompt prompt, const std::wstring& text) override {
    Print(std::wstring(L"prompt\t") + InstallPromptName(prompt) + (text.empty() ? L"" : L"\t" + Escape(text)));
    // "稍后再试" after a failed download; the other prompts are closed.
    return prompt == InstallPrompt::kNetworkFailure ? PromptResult::kCancel : PromptResult::kOther;
  }
  std::wstring ProgressFormat() override { return L""; }
  void SetProgress(int, const std::wstring&) override {}
  void ShowProgressComplete() override {}
  std::wstring InstallDirText() override { return installDir_; }
  void SetInstallDirText(const std::wstring& folder) override { installDir_ = folder; }
  bool DesktopShortcutChecked() override { return true; }
  bool QuickLaunchChecked() override { return true; }
  void EnableInstallButton(bool) override {}
  void FocusInstallButton() override {}
  bool BrowseForFolder(std::wstring&) override { return false; }
  void SetTimer(unsigned, uint32_t) override {}
  void KillTimer(unsigned) override {}
  void BringToFront() override {}
  void Close() override { closed_ = true; }
  HWND Handle() override { return window_; }
  void PostInstallEvent(int32_t code, double value, const std::wstring& text) override {
    auto event = std::make_unique<StampedEvent>();
    event->time = Now();
    event->code = code;
    event->value = value;
    event->text = text;
    if (::PostMessageW(window_, WM_INSTALL_EVENT, 0, reinterpret_cast<LPARAM>(event.get()))) event.release();
  }
  void QueueNotification(InstallNotification notification, uint32_t wParam) override {
    ::PostMessageW(window_, WM_FLOW_NOTIFICATION, static_cast<WPARAM>(notification), static_cast<LPARAM>(wParam));
  }

  bool closed() const { return closed_; }

 private:
  HWND window_;
  std::wstring installDir_;
  bool closed_ = false;
};

// The records the flow writes, printed; with --no-records neither written
// nor the product started.
class DriverRecords : public InstallFlowRecords {
 public:
  explicit DriverRecords(bool write) : write_(write) {}
  InstallRecords::Written WriteSettings(const std::wstring& installedDir) override {
    if (!write_) return {};
    const InstallRecords::Written written = InstallFlowRecords::WriteSettings(installedDir);
    Print(L"records\tsettings\t" + Escape(installedDir) + Failure(written));
    return written;
  }
  InstallRecords::Written WriteRegistry(const std::wstring& installedDir,
                                        const std::wstring& uninstallerRecord) override {
    if (!write_) return {};
    const InstallRecords::Written written = InstallFlowRecords::WriteRegistry(installedDir, uninstallerRecord);
    Print(L"records\tregistry\t" + Escape(installedDir) + Failure(written));
    return written;
  }
  void LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window) override {
    if (!write_) return;
    Print(L"launch\t" + Escape(productExe));
    InstallFlowRecords::LaunchProduct(startUrl, productExe, window);
  }

 private:
  // A record that could not be written: a tab, its name and the system's code.
  static std::wstring Failure(const InstallRecords::Written& written) {
    return written.ok() ? L"" : L"\tfailed\t" + Escape(written.record) + L"\t" + std::to_wstring(written.error);
  }

  bool write_;
};

// The job as the flow hands it on: the folder and the old uninstaller are
// printed before anything starts.
class DriverPipeline : public IInstallPipeline {
 public:
  explicit DriverPipeline(std::unique_ptr<IInstallPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  void SetParams(const std::wstring& url, const std::wstring& oldUninstallerPath, const std::wstring& oldInstallDir,
                 const std::wstring& installDir, bool desktopShortcut, bool quickLaunchShortcut, bool userIsAdmin,
                 bool processIsAdmin) override {
    Print(L"folder\t" + Escape(installDir));
    Print(L"old-uninstaller\t" + Escape(oldUninstallerPath));
    pipeline_->SetParams(url, oldUninstallerPath, oldInstallDir, installDir, desktopShortcut, quickLaunchShortcut,
                         userIsAdmin, processIsAdmin);
  }
  void Start() override { pipeline_->Start(); }
  std::wstring PackagePath() const override { return pipeline_->PackagePath(); }

 private:
  std::unique_ptr<IInstallPipeline> pipeline_;
};

// How the run ends.
class Outcome {
 public:
  void Finish(bool success, int32_t code) {
    if (done_) return;
    done_ = true;
    succeeded_ = success;
    Print(std::wstring(L"result\t") + (success ? L"success" : L"failure") + L"\t" + std::to_wstring(code));
    ::PostQuitMessage(0);
  }
  bool done() const { return done_; }
  bool succeeded() const { return succeeded_; }

 private:
  bool done_ = false;
  bool succeeded_ = false;
};

bool g_timestamps = false;
CInstallFlow* g_flow = nullptr;
DriverView* g_view = nullptr;
Outcome g_outcome;

void PrintEvent(const StampedEvent& e) {
  std::wstring line = L"event\t" + std::to_wstring(e.code) + L"\t" + Number(e.value) + L"\t" + Escape(e.text);
  if (g_timestamps) line += L"\t" + std::to_wstring(e.time);
  Print(line);
}

// One pipeline event through the flow, and whether it ends the run.
void HandleEvent(const StampedEvent& e) {
  PrintEvent(e);
  // Events after the end (a package still reporting) are printed only.
  if (!g_flow || g_outcome.done()) return;
  g_flow->OnInstallEvent(e.code, e.value, e.text);
  if (g_flow->Page() == InstallPage::kFinish) return g_outcome.Finish(true, e.code);
  switch (e.code) {
    case IST_CODE_FAIL:
    case DL_CODE_FAIL:
    case UNIST_CODE_FAIL:
    case UNIST_CODE_ERROR:
      return g_outcome.Finish(false, e.code);
    default:
      if (g_view->closed()) g_outcome.Finish(false, e.code);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INSTALL_EVENT) {
    std::unique_ptr<StampedEvent> event(reinterpret_cast<StampedEvent*>(lParam));
    HandleEvent(*event);
    return 0;
  }
  if (message == WM_FLOW_NOTIFICATION) {
    if (!g_flow || g_outcome.done()) return 0;
    g_flow->OnNotification(static_cast<InstallNotification>(wParam), static_cast<uint32_t>(lParam));
    // Nothing was started: the check refused.
    if (g_flow->Page() != InstallPage::kInstalling) g_outcome.Finish(false, 0);
    return 0;
  }
  if (message == WM_TIMER && wParam == kTimeoutTimer) {
    Print(L"result\ttimeout\t0");
    // The workers may wait for a child that never ends; do not wait for them.
    ::ExitProcess(3);
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int Usage(const std::wstring& problem) {
  Print(L"error\t" + Escape(problem));
  Print(
      L"usage: install_driver.exe -downloadurl=URL [--dir=FOLDER | --custom-dir=FOLDER] [--desktop=true|false]"
      L" [--quicklaunch=true|false] [--old-uninstaller=PATH] [--user-admin=true|false]"
      L" [--process-admin=true|false] [--no-records] [--timestamps] [--timeout=SECONDS]");
  return 2;
}

int Run() {
  // The installer's own switches, then the driver's options.
  g_InstallConfig.ApplySwitches();
  Download::SetProxyOverride(g_InstallConfig.Proxy);
  Options options;
  {
    int argc = 0;
    const Utils::UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    for (int i = 1; argv && i < argc; ++i) {
      const std::wstring arg = argv.get()[i];
      if (arg.compare(0, 2, L"--") != 0) {
        if (arg.empty() || arg[0] != L'-') {
          return Usage(L"unknown argument " + arg);
        }
        continue;  // an installer switch
      }
      const size_t eq = arg.find(L'=');
      options.values[arg.substr(0, eq)] = eq == std::wstring::npos ? L"" : arg.substr(eq + 1);
    }
  }
  static const wchar_t* const kKnown[] = {
      L"--dir",        L"--custom-dir",    L"--desktop",    L"--quicklaunch", L"--old-uninstaller",
      L"--user-admin", L"--process-admin", L"--no-records", L"--timestamps",  L"--timeout"};
  for (const auto& [name, value] : options.values) {
    bool known = false;
    for (const wchar_t* k : kKnown) known = known || name == k;
    if (!known) return Usage(L"unknown option " + name);
  }
  if (g_InstallConfig.DownloadUrl.empty()) return Usage(L"no download URL");

  bool desktop = true, quickLaunch = true;
  if (options.Has(L"--desktop") && !ParseBool(options.Get(L"--desktop"), desktop))
    return Usage(L"--desktop takes true or false");
  if (options.Has(L"--quicklaunch") && !ParseBool(options.Get(L"--quicklaunch"), quickLaunch))
    return Usage(L"--quicklaunch takes true or false");

  DWORD timeoutMs = 0;
  if (options.Has(L"--timeout")) {
    const std::wstring t = options.Get(L"--timeout");
    wchar_t* end = nullptr;
    const unsigned long seconds = std::wcstoul(t.c_str(), &end, 10);
    if (t.empty() || *end != L'\0' || seconds == 0 || seconds > 86400) return Usage(L"--timeout takes seconds");
    timeoutMs = static_cast<DWORD>(seconds * 1000);
  }
  g_timestamps = options.Has(L"--timestamps");

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LumavoxInstallDriver";
  ::RegisterClassW(&wc);
  HWND window =
      ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!window) {
    Print(L"error\tno message window");
    return 1;
  }

  DriverView view(window);
  DriverRecords flowRecords(!options.Has(L"--no-records"));
  {
    // The rights given here go to the uninstaller's command line as well.
    bool userIsAdmin = false, processIsAdmin = false;
    InstallEnvironment environment = InstallEnvironment::System();
    environment.userIsAdmin = [&userIsAdmin] { return userIsAdmin; };
    environment.processIsAdmin = [&processIsAdmin] { return processIsAdmin; };
    InstallPipelineFactory pipeline = [inner = DownloadInstallerFactory(environment)](InstallEventCallback callback) {
      return std::unique_ptr<IInstallPipeline>(std::make_unique<DriverPipeline>(inner(std::move(callback))));
    };
    CInstallFlow flow(view, flowRecords, g_InstallConfig, PreinstallChecks::System(), pipeline);
    flow.ReadInstallation();
    userIsAdmin = flow.UserIsAdmin();
    processIsAdmin = flow.ProcessIsAdmin();
    if (options.Has(L"--user-admin") && !ParseBool(options.Get(L"--user-admin"), userIsAdmin))
      return Usage(L"--user-admin takes true or false");
    if (options.Has(L"--process-admin") && !ParseBool(options.Get(L"--process-admin"), processIsAdmin))
      return Usage(L"--process-admin takes true or false");
    flow.SetRights(userIsAdmin, processIsAdmin);
    if (options.Has(L"--old-uninstaller")) flow.SetOldUninstallerPath(options.Get(L"--old-uninstaller"));

    std::wstring folder = flow.DefaultFolder();
    if (options.Has(L"--dir")) folder = options.Get(L"--dir");
    if (options.Has(L"--custom-dir")) {
      view.SetInstallDirText(options.Get(L"--custom-dir"));
      folder = flow.CustomFolder();
    }
    // The window would ask the user for another folder; a driver's argument
    // is refused before anything starts.
    if (folder.empty() || !Utils::CreateDirectories(folder)) return Usage(L"invalid install folder " + folder);

    if (timeoutMs) ::SetTimer(window, kTimeoutTimer, timeoutMs, nullptr);
    g_flow = &flow;
    g_view = &view;
    if (!flow.StartInstall(folder, desktop, quickLaunch)) g_outcome.Finish(false, 0);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    g_flow = nullptr;
    // Leaving the block waits for the workers, and so for a package that
    // reported its verdict but still runs.
  }
  // What the workers raised while they ended.
  MSG msg;
  while (::PeekMessageW(&msg, window, WM_INSTALL_EVENT, WM_INSTALL_EVENT, PM_REMOVE)) ::DispatchMessageW(&msg);
  g_view = nullptr;
  ::DestroyWindow(window);
  return g_outcome.succeeded() ? 0 : 1;
}

}  // namespace

int wmain() {
  g_InstallConfig.CurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  const int code = Run();
  curl_global_cleanup();
  return code;
}
