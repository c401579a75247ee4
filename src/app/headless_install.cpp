/*
 * Runs the install flow with no visible window. A message-only window receives the events the
 * workers post and the flow's own notifications, and a local message loop drives the flow until an
 * outcome is set. HeadlessView answers the flow's prompts from the options, HeadlessRecords
 * decides whether the product is started, and WatchedPipeline lets the run ask whether a failed
 * download was a refused package. RunState is reached through the window's user data, holds the
 * result, and keeps only the first outcome given to it. Run clears the flow pointer before the
 * flow ends, then drains the remaining events before it destroys the window.
 */
#include "app/headless_install.h"

#include <memory>

#include "utils/log.h"

using namespace InstallEventCode;

namespace {

// Carries a queued flow notification: wParam is the notification and lParam its 32-bit argument.
constexpr UINT WM_FLOW_NOTIFICATION = WM_APP + 1;
// The one timer; WindowProc ends the run as timed out when it fires.
constexpr UINT_PTR kTimeoutTimer = 1;
constexpr wchar_t kWindowClass[] = L"LumavoxHeadlessInstall";

// The event record posted to the message window, with the moment the
// worker raised it.
struct StampedEvent : InstallEvent {
  uint64_t time = 0;
};

// FILETIME's two halves joined into one 64-bit count of 100-nanosecond intervals since 1601 (UTC).
uint64_t Now() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

class HeadlessView : public IInstallFlowView {
 public:
  HeadlessView(HWND window, const HeadlessOptions& options) : window_(window), options_(options) {}

  void ShowPage(int) override {}
  // Every prompt is recorded before it is answered, so FinishUnstarted can map the last one to an
  // outcome; any prompt not listed gets kOther.
  int ShowPrompt(InstallPrompt prompt, const std::wstring& text) override {
    lastPrompt_ = prompt;
    prompted_ = true;
    if (options_.onPrompt) options_.onPrompt(prompt, text);
    switch (prompt) {
      case InstallPrompt::kNetworkFailure:
        return PromptResult::kCancel;  // "稍后再试": the downloaders have had their retries
      case InstallPrompt::kExistingInstallation:
        return options_.keepExisting ? PromptResult::kOther : PromptResult::kOk;  // close, or "安装最新版本"
      case InstallPrompt::kPackageMessage:
        return PromptResult::kOk;
      default:
        return PromptResult::kOther;
    }
  }
  std::wstring ProgressFormat() override { return L""; }
  void SetProgress(int, const std::wstring&) override {}
  void ShowProgressComplete() override {}
  std::wstring InstallDirText() override { return installDir_; }
  void SetInstallDirText(const std::wstring& folder) override { installDir_ = folder; }
  bool DesktopShortcutChecked() override { return options_.desktopShortcut; }
  bool QuickLaunchChecked() override { return options_.quickLaunchShortcut; }
  void EnableInstallButton(bool) override {}
  void FocusInstallButton() override {}
  bool BrowseForFolder(std::wstring&) override { return false; }
  void SetTimer(unsigned, uint32_t) override {}
  void KillTimer(unsigned) override {}
  void BringToFront() override {}
  void Close() override { closed_ = true; }
  HWND Handle() override { return nullptr; }
  // The event is stamped when it is raised, not when it is handled. Ownership passes to the
  // message only when posting succeeds, and WindowProc frees it; when posting fails, unique_ptr
  // frees it here and the loss is logged.
  void PostInstallEvent(int32_t code, double value, const std::wstring& text) override {
    auto event = std::make_unique<StampedEvent>();
    event->time = Now();
    event->code = code;
    event->value = value;
    event->text = text;
    if (::PostMessageW(window_, WM_INSTALL_EVENT, 0, reinterpret_cast<LPARAM>(event.get()))) {
      event.release();
    } else {
      DEBUG_LOG_LINE(L"event %d lost: %lu", code, ::GetLastError());
    }
  }
  // Counted even when posting fails; Run reads a count of 0 as nothing handed on.
  void QueueNotification(InstallNotification notification, uint32_t wParam) override {
    ++queued_;
    ::PostMessageW(window_, WM_FLOW_NOTIFICATION, static_cast<WPARAM>(notification), static_cast<LPARAM>(wParam));
  }

  bool closed() const { return closed_; }
  unsigned queued() const { return queued_; }
  bool prompted() const { return prompted_; }
  InstallPrompt lastPrompt() const { return lastPrompt_; }

 private:
  HWND window_;
  // A reference: the options must outlive the view, as they do in Run.
  const HeadlessOptions& options_;
  std::wstring installDir_;
  bool closed_ = false;
  unsigned queued_ = 0;
  bool prompted_ = false;
  // Read only after prompted_ is set.
  InstallPrompt lastPrompt_ = InstallPrompt::kExitConfirmation;
};

// The flow's records, with the product's start as the options want it.
class HeadlessRecords : public InstallFlowRecords {
 public:
  // The base class gets inner's records, so members not overridden here act on the same records.
  HeadlessRecords(InstallFlowRecords& inner, HeadlessOptions::Launch launch)
      : InstallFlowRecords(inner.Records()), inner_(inner), launch_(launch) {}
  InstallRecords::Written WriteSettings(const std::wstring& installedDir) override {
    return inner_.WriteSettings(installedDir);
  }
  InstallRecords::Written WriteRegistry(const std::wstring& installedDir,
                                        const std::wstring& uninstallerRecord) override {
    return inner_.WriteRegistry(installedDir, uninstallerRecord);
  }
  // kNever only logs. Otherwise the launch is remembered, so Run does not start the product a
  // second time under kAlways.
  void LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window,
                     const Utils::PublisherPolicy& publisher) override {
    if (launch_ == HeadlessOptions::Launch::kNever) {
      DEBUG_LOG_LINE(L"the product is not started: %s", productExe.c_str());
      return;
    }
    launched_ = true;
    inner_.LaunchProduct(startUrl, productExe, window, publisher);
  }
  bool launched() const { return launched_; }

 private:
  InstallFlowRecords& inner_;
  HeadlessOptions::Launch launch_;
  bool launched_ = false;
};

// The pipeline as the flow drives it; asked at a failed download whether
// the package was refused by its check.
class WatchedPipeline : public IInstallPipeline {
 public:
  // Only forwards each call. It exists so the run holds a pointer to the pipeline the flow
  // creates.
  explicit WatchedPipeline(std::unique_ptr<IInstallPipeline> inner) : inner_(std::move(inner)) {}
  void SetInstallJob(const InstallJob& job) override { inner_->SetInstallJob(job); }
  void Start() override { inner_->Start(); }
  std::wstring PackagePath() const override { return inner_->PackagePath(); }
  WorkFolderStatus PrepareWorkFolder() override { return inner_->PrepareWorkFolder(); }
  bool PackageRefused() const override { return inner_->PackageRefused(); }

 private:
  std::unique_ptr<IInstallPipeline> inner_;
};

// A low-network prompt counts as a failed download; any prompt not listed is a plain failure.
HeadlessOutcome OutcomeOfPrompt(InstallPrompt prompt) {
  switch (prompt) {
    case InstallPrompt::kProductRunning:
      return HeadlessOutcome::kProductRunning;
    case InstallPrompt::kInvalidPath:
      return HeadlessOutcome::kBadFolder;
    case InstallPrompt::kLowDiskSpace:
      return HeadlessOutcome::kLowDiskSpace;
    case InstallPrompt::kPoorNetwork:
      return HeadlessOutcome::kDownloadFailed;
    default:
      return HeadlessOutcome::kFailed;
  }
}

// What the message window needs while the flow runs.
struct RunState {
  const HeadlessOptions* options = nullptr;
  CInstallFlow* flow = nullptr;
  HeadlessView* view = nullptr;
  const IInstallPipeline* pipeline = nullptr;
  bool done = false;
  HeadlessResult result;

  // Only the first call counts. For example, a timeout that arrives after kInstalled leaves
  // kInstalled and its code in place.
  void Finish(HeadlessOutcome outcome, int32_t code = 0, double value = 0, const std::wstring& text = L"") {
    if (done) return;
    done = true;
    result.outcome = outcome;
    result.code = code;
    result.value = value;
    result.text = text;
  }
  // Nothing was handed on, or the flow closed: the last prompt tells why.
  void FinishUnstarted() {
    // The order matters: a refused work folder comes first, then the last prompt. An
    // existing-installation prompt is a choice, not a failure, so it falls through to kKept when
    // the view closed and the installed copy is kept.
    if (flow && flow->WorkFolderRefused()) return Finish(HeadlessOutcome::kWorkFolderRefused);
    if (view->prompted() && view->lastPrompt() != InstallPrompt::kExistingInstallation)
      return Finish(OutcomeOfPrompt(view->lastPrompt()));
    Finish(view->closed() && options->keepExisting ? HeadlessOutcome::kKept : HeadlessOutcome::kFailed);
  }

  // onEvent sees every event, including those raised after the end or while the flow is being
  // destroyed.
  void OnEvent(const StampedEvent& e) {
    if (options->onEvent) options->onEvent(e.code, e.value, e.text, e.time);
    // Events after the end (a package still reporting) are only watched.
    if (!flow || done) return;
    flow->OnInstallEvent(e.code, e.value, e.text);
    // The finish page is checked before the code, so a flow that reached it counts as installed
    // whatever code brought it there.
    if (flow->Page() == InstallPage::kFinish) return Finish(HeadlessOutcome::kInstalled, e.code, e.value, e.text);
    switch (e.code) {
      case DL_CODE_FAIL:
        // A failed download is a publisher refusal only when the pipeline reports the package was
        // refused by its check.
        return Finish(pipeline && pipeline->PackageRefused() ? HeadlessOutcome::kPublisherRefused
                                                             : HeadlessOutcome::kDownloadFailed,
                      e.code, e.value, e.text);
      case IST_CODE_FAIL:
        return Finish(HeadlessOutcome::kPackageFailed, e.code, e.value, e.text);
      case UNIST_CODE_FAIL:
      case UNIST_CODE_ERROR:
        // 5004 with 2: the uninstaller copy was refused by its check.
        return Finish(e.code == UNIST_CODE_FAIL && e.value == 2 ? HeadlessOutcome::kPublisherRefused
                                                                : HeadlessOutcome::kProductRunning,
                      e.code, e.value, e.text);
      default:
        // Any other code ends the run only when the flow has closed the view.
        if (view->closed()) Finish(HeadlessOutcome::kFailed, e.code, e.value, e.text);
    }
  }
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state is null before Run sets it and after Run clears it.
  auto* state = reinterpret_cast<RunState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_INSTALL_EVENT) {
    // Ownership is taken whether or not there is a state, so every posted event is freed,
    // including those drained after the flow ends.
    std::unique_ptr<StampedEvent> event(reinterpret_cast<StampedEvent*>(lParam));
    if (state) state->OnEvent(*event);
    return 0;
  }
  if (message == WM_FLOW_NOTIFICATION) {
    // Notifications that arrive after the end, or once the flow pointer is cleared, are dropped.
    if (!state || !state->flow || state->done) return 0;
    state->flow->OnNotification(static_cast<InstallNotification>(wParam), static_cast<uint32_t>(lParam));
    // A notification that moves the flow off the installing page means nothing was handed on.
    if (state->flow->Page() != InstallPage::kInstalling) state->FinishUnstarted();
    return 0;
  }
  if (message == WM_TIMER && wParam == kTimeoutTimer) {
    ::KillTimer(window, kTimeoutTimer);
    if (state) {
      if (state->options->onTimeout) state->options->onTimeout();
      // This becomes the outcome only if none was set before it.
      state->Finish(HeadlessOutcome::kTimedOut);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateMessageWindow() {
  // Registered once per process. A failed registration stays 0, and every later call then returns
  // null.
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassW(&wc);
  }();
  if (!atom) return nullptr;
  // Message-only: never shown, never listed among the desktop's windows.
  return ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                           nullptr);
}

}  // namespace

const wchar_t* HeadlessOutcomeName(HeadlessOutcome outcome) {
  switch (outcome) {
    case HeadlessOutcome::kInstalled:
      return L"installed";
    case HeadlessOutcome::kKept:
      return L"already installed, kept";
    case HeadlessOutcome::kDownloadFailed:
      return L"download failed";
    case HeadlessOutcome::kPackageFailed:
      return L"the package's install failed";
    case HeadlessOutcome::kLowDiskSpace:
      return L"not enough disk space";
    case HeadlessOutcome::kProductRunning:
      return L"the product or its uninstaller is running";
    case HeadlessOutcome::kBadFolder:
      return L"the install folder cannot be used";
    case HeadlessOutcome::kPublisherRefused:
      return L"a program was refused by its check";
    case HeadlessOutcome::kWorkFolderRefused:
      return L"the protected work folder was refused";
    case HeadlessOutcome::kFailed:
      return L"failed";
    case HeadlessOutcome::kTimedOut:
      return L"timed out";
  }
  return L"?";
}

// With no factory given, the pipeline comes from DownloadInstallerFactory for this configuration.
CHeadlessInstall::CHeadlessInstall(InstallFlowRecords& records, const CInstallConfig& config, PreinstallChecks checks,
                                   InstallPipelineFactory pipeline)
    : records_(records),
      config_(config),
      checks_(std::move(checks)),
      pipeline_(pipeline ? std::move(pipeline) : DownloadInstallerFactory(config)) {}

HeadlessResult CHeadlessInstall::Run(const HeadlessOptions& options) {
  RunState state;
  state.options = &options;
  HWND window = CreateMessageWindow();
  if (!window) {
    DEBUG_LOG_LINE(L"no message window: %lu", ::GetLastError());
    // With no window, the result is returned as default-constructed.
    return state.result;
  }
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  HeadlessView view(window, options);
  HeadlessRecords records(records_, options.launch);
  state.view = &view;
  {
    // The factory is wrapped so the run keeps a raw pointer to whichever pipeline the flow makes;
    // inner is captured by copy.
    InstallPipelineFactory watched = [&state, inner = pipeline_](InstallEventCallback callback) {
      auto pipeline = std::make_unique<WatchedPipeline>(inner(std::move(callback)));
      state.pipeline = pipeline.get();
      return std::unique_ptr<IInstallPipeline>(std::move(pipeline));
    };
    CInstallFlow flow(view, records, config_, checks_, watched);
    state.flow = &flow;
    flow.ReadInstallation();
    // A timeout of 0 sets no timer.
    if (options.timeoutMs) ::SetTimer(window, kTimeoutTimer, options.timeoutMs, nullptr);

    // An existing installation is only initialised, not started anew, and its folder becomes the
    // result's folder.
    if (options.askExisting && flow.ExistingInstallFound()) {
      DEBUG_LOG_LINE(L"installed in %s: %s", flow.ExistingInstallDir().c_str(),
                     options.keepExisting ? L"kept" : L"updated there");
      state.result.folder = flow.ExistingInstallDir();
      flow.Initialise();
    } else {
      std::wstring folder = flow.DefaultFolder();
      if (!options.folder.empty()) {
        // A custom folder goes through the view's text so the flow can derive the real folder from
        // it; otherwise the given folder is used as it is.
        if (options.customFolder) {
          view.SetInstallDirText(options.folder);
          folder = flow.CustomFolder();
        } else {
          folder = options.folder;
        }
      }
      state.result.folder = folder;
      // When beforeStart returns false, the run ends as failed and nothing is started.
      if (options.beforeStart && !options.beforeStart(flow, folder)) {
        state.Finish(HeadlessOutcome::kFailed);
      } else {
        flow.StartInstall(folder, options.desktopShortcut, options.quickLaunchShortcut);
      }
    }
    // Nothing handed on (a check refused, or the installed copy is kept).
    if (view.closed() || view.queued() == 0) state.FinishUnstarted();

    MSG msg;
    // Stops when an outcome is set, on WM_QUIT (0) or on an error (-1); done is checked again
    // after each dispatch.
    while (!state.done && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // Under kAlways, a finished install starts the product if the flow did not start it itself.
    if (state.result.outcome == HeadlessOutcome::kInstalled && options.launch == HeadlessOptions::Launch::kAlways &&
        !records.launched()) {
      records.LaunchProduct(flow.StartUrl(), flow.ProductExePath(), nullptr, config_.Publisher());
    }
    // The folder the flow actually installed to replaces the one that was asked for.
    if (state.result.outcome == HeadlessOutcome::kInstalled) state.result.folder = flow.InstalledFolder();
    // Cleared so that events raised while the flow is destroyed are only watched and notifications
    // are dropped.
    state.flow = nullptr;
    // Leaving the block waits for the workers, and so for a package that
    // reported its verdict but still runs.
  }
  // What the workers raised while they ended.
  MSG msg;
  while (::PeekMessageW(&msg, window, WM_INSTALL_EVENT, WM_INSTALL_EVENT, PM_REMOVE)) ::DispatchMessageW(&msg);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
  return state.result;
}
