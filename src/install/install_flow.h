#pragma once
// The main window's flow without the window: which page shows, which prompt
// asks what, what the progress bar and its text say, which report goes out,
// which install record is written when, and what a retry starts. The window
// (or the headless driver) feeds it what happens (clicks, notifications,
// timers, close requests, pipeline events) and carries out what it asks
// through IInstallFlowView. Everything here runs on the UI thread, except
// the network check on its own worker and the pipeline's callback.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analytics/report/install_event_reporter.h"
#include "config/install_config.h"
#include "events/install_event.h"
#include "install/install_job.h"
#include "install/install_records.h"
#include "install/preinstall_checks.h"
#include "utils/thread.h"

// The pages of "mainTabLt".
namespace InstallPage {
enum : int {
  kFirst = 0,       // one-click install
  kCustom = 1,      // folder and shortcut options
  kInstalling = 2,  // progress
  kFinish = 3,      // "安装完成"
};
}  // namespace InstallPage

// The prompts the flow puts to the user.
enum class InstallPrompt {
  kExitConfirmation,      // "exitTipWnd.xml"
  kNetworkFailure,        // "NetworkTipWnd.xml"
  kExistingInstallation,  // "InstalledPathTipWnd.xml"
  kProductRunning,  // "MessageBox1Wnd.xml", "安装程序检测到Lumavox\r\n正在运行，请退出程序后再安装", "温馨提示"
  kPackageMessage,  // "MessageBox1Wnd.xml", the package's text, "消息"
  kInvalidPath,     // "MessageBox2Wnd.xml", "无效路径", "温馨提示"
  kLowDiskSpace,    // "MessageBox2Wnd.xml", "当前磁盘剩余空间低于1GB，请修改安装路径", "温馨提示"
  kPoorNetwork,  // "MessageBox2Wnd.xml", "当前网络环境较差，请在网络通畅时进行安装", "温馨提示"
  kInstallFailed,  // "MessageBox2Wnd.xml", the package's text or "安装失败", "温馨提示"
};

// Prompt results.
namespace PromptResult {
enum : int {
  kOk = 0,      // "okBtn"
  kCancel = 1,  // "cancelBtn", or closed without a click (Alt+F4)
  kOther = 2,   // any other button ("closebtn")
};
}  // namespace PromptResult

// The skin texts and file names of the prompts, for the views.
struct InstallPromptText {
  const wchar_t* skinFile;
  const wchar_t* text;     // nullptr: the skin's own text (or the caller's, for the package's texts)
  const wchar_t* caption;  // nullptr: the skin's own caption
};
InstallPromptText PromptTextOf(InstallPrompt prompt);
// A short name of the prompt for logs and transcripts ("network-failure").
const wchar_t* InstallPromptName(InstallPrompt prompt);

// Notifications the flow queues to itself through the view.
enum class InstallNotification {
  kCheckNet,  // "checknet": wParam is the network state word; deliver to OnNetworkChecked
  kInstall,   // "install": wParam 1 when the network is usable; deliver to OnInstallNotification
};

// What the flow asks of the window. A view maps each call onto its controls
// and prompts; a control the skin lacks makes the call do nothing (getters
// then answer empty or false). All calls come on the UI thread except the
// two marked "any thread".
class IInstallFlowView {
 public:
  virtual ~IInstallFlowView() = default;

  // Switches "mainTabLt" to the page, announced, so the title area,
  // background and title buttons follow ("tabselect").
  virtual void ShowPage(int page) = 0;
  // Shows a prompt modally and returns its result (PromptResult). text is
  // given for kPackageMessage and kInstallFailed; the other prompts have
  // fixed texts (PromptTextOf). Events and notifications queued meanwhile
  // may reach the flow before this returns.
  virtual int ShowPrompt(InstallPrompt prompt, const std::wstring& text) = 0;

  // The user data of "progressLb": the skin's format of the progress text.
  virtual std::wstring ProgressFormat() = 0;
  // Text of "progressLb" and value of "installPrg" (the bar limits it).
  virtual void SetProgress(int percent, const std::wstring& text) = 0;
  // The install finished: "installPrg" to 100 with the finished foreground
  // image ("res\mainWnd\installPrg3.png") when the skin has one.
  virtual void ShowProgressComplete() = 0;

  // "installDirEdit".
  virtual std::wstring InstallDirText() = 0;
  virtual void SetInstallDirText(const std::wstring& folder) = 0;
  // "createDSCb" and "createQSCb" selected.
  virtual bool DesktopShortcutChecked() = 0;
  virtual bool QuickLaunchChecked() = 0;
  // "customeInstallBtn".
  virtual void EnableInstallButton(bool enabled) = 0;
  virtual void FocusInstallButton() = 0;
  // The system folder browser (title "选择一个文件夹"); true with the
  // folder's path when the user picked a folder that has one.
  virtual bool BrowseForFolder(std::wstring& folder) = 0;

  // Timers of the root control (10: bring to front, 11: close); when due
  // the view calls OnTimer with the identifier.
  virtual void SetTimer(unsigned id, uint32_t milliseconds) = 0;
  virtual void KillTimer(unsigned id) = 0;
  virtual void BringToFront() = 0;
  // Ends the window (code 1). The flow asks only when closing is allowed;
  // a close request that comes back through OnCloseRequest is let through.
  virtual void Close() = 0;
  // The window, for the shell calls that starting the product makes;
  // nullptr without one.
  virtual HWND Handle() = 0;

  // Any thread: hands a pipeline event to the UI thread, in order, where
  // the view gives it to OnInstallEvent (WM_INSTALL_EVENT).
  virtual void PostInstallEvent(int32_t code, double value, const std::wstring& text) = 0;
  // Any thread: queues a notification, delivered on the UI thread after the
  // current handler returns.
  virtual void QueueNotification(InstallNotification notification, uint32_t wParam) = 0;
};

// The download-and-install job as the flow drives it (CDownloadInstaller).
class IInstallPipeline {
 public:
  virtual ~IInstallPipeline() = default;
  // The attempt the next Start runs.
  virtual void SetInstallJob(const InstallJob& job) = 0;
  virtual void Start() = 0;
  virtual std::wstring PackagePath() const = 0;
  // After a failed download: the package that came was refused by its
  // check (digest or signature), rather than none coming.
  virtual bool PackageRefused() const { return false; }
};
// Makes the job; its events go to the callback, from any thread.
using InstallPipelineFactory = std::function<std::unique_ptr<IInstallPipeline>(InstallEventCallback callback)>;
// CDownloadInstaller on the configuration (which must outlive its jobs) and
// the environment.
InstallPipelineFactory DownloadInstallerFactory(const CInstallConfig& config,
                                                InstallEnvironment environment = InstallEnvironment::System());

// The records the flow writes and the product start at the end; the
// install records by default. The headless driver watches them.
class InstallFlowRecords {
 public:
  explicit InstallFlowRecords(InstallRecords records = InstallRecords()) : records_(std::move(records)) {}
  virtual ~InstallFlowRecords() = default;

  virtual InstallRecords::Written WriteSettings(const std::wstring& installedDir) {
    return records_.WriteSettings(installedDir);
  }
  virtual InstallRecords::Written WriteRegistry(const std::wstring& installedDir,
                                                const std::wstring& uninstallerRecord) {
    return records_.WriteRegistry(installedDir, uninstallerRecord);
  }
  virtual void LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window,
                             const Utils::PublisherPolicy& publisher) {
    records_.LaunchProduct(startUrl, productExe, window, publisher);
  }
  const InstallRecords& Records() const { return records_; }

 private:
  InstallRecords records_;
};

class CInstallFlow {
 public:
  // Timers of the finish step.
  static constexpr unsigned kTopShowTimer = 10;
  static constexpr unsigned kFinishCloseTimer = 11;
  // Set by the initialisation and due once the window has painted (a
  // timer comes after the paint): the account queries and the folder box
  // wait for it.
  static constexpr unsigned kAfterFirstPaintTimer = 12;

  // The view, the records and the configuration must outlive the flow.
  // Without a pipeline factory, CDownloadInstaller on the configuration.
  CInstallFlow(IInstallFlowView& view, InstallFlowRecords& records, const CInstallConfig& config,
               PreinstallChecks checks = PreinstallChecks::System(), InstallPipelineFactory pipeline = nullptr);
  // Destroys the pipeline (waiting for its workers), then waits for a
  // network check still running.
  ~CInstallFlow();
  CInstallFlow(const CInstallFlow&) = delete;
  CInstallFlow& operator=(const CInstallFlow&) = delete;

  // The window's initialisation, after its skin is built and before it is
  // first shown: reads the installed copy and, with one, puts the
  // existing-installation questions. Without one nothing on the first page
  // needs the rights: they and the folder box (on the custom page) are
  // settled when kAfterFirstPaintTimer is due, or before by the first thing
  // that needs them.
  void Initialise();
  // The installed copy, the rights and the default folder, at once.
  void ReadInstallation();

  // A click; false when the sender is not the flow's and the default
  // handling applies ("minbtn" and the rest).
  bool OnClick(const std::wstring& sender);
  // "checknet": shows the poor-network prompt when the verdict is not 0,
  // then goes on as "install".
  void OnNetworkChecked(uint32_t networkWord);
  // "install": with the network usable, the installing page and the
  // pipeline's start; in every case the install button is enabled again.
  void OnInstallNotification(bool networkUsable);
  // A notification queued through the view, delivered to the one of the two
  // above that it names.
  void OnNotification(InstallNotification notification, uint32_t wParam);
  // A timer of the root control.
  void OnTimer(unsigned id);
  // WM_CLOSE: true when the request is to be swallowed (installing).
  bool OnCloseRequest();
  // Message 1224: the downloader start report, once.
  void OnStartQuery();
  // A pipeline event, on the UI thread.
  void OnInstallEvent(int32_t code, double value, const std::wstring& text);

  // The pre-install checks and the hand-over to the pipeline; true when the
  // work was handed on.
  bool StartInstall(const std::wstring& folder, bool desktopShortcut, bool quickLaunchShortcut);

  // The progress percent: the download's share of the bar for a download
  // fraction; for an install fraction the install share above it.
  static int DownloadPercent(double fraction, double downloadScale);
  static int InstallPercent(double shown, double downloadScale);

  int Page() const { return page_; }
  int PageBeforeInstall() const { return pageBeforeInstall_; }
  bool ExistingInstallFound() const { return existingInstallFound_; }
  const std::wstring& ExistingInstallDir() const { return existingInstallDir_; }
  const std::wstring& OldUninstallerPath() const { return oldUninstallerPath_; }
  // The one-click folder (InstallRecords::DefaultInstallDir).
  std::wstring DefaultFolder() const;
  // The custom page's folder: the folder box's text with "\lumavoxapp"
  // (InstallRecords::CustomInstallDir).
  std::wstring CustomFolder();
  bool UserIsAdmin() {
    SettleRights();
    return userIsAdmin_;
  }
  bool ProcessIsAdmin() {
    SettleRights();
    return processIsAdmin_;
  }
  const std::wstring& InstalledFolder() const { return installedFolder_; }
  const std::wstring& ProductExePath() const { return productExePath_; }
  const std::wstring& StartUrl() const { return startUrl_; }
  int StartupStyle() const { return startupStyle_; }
  uint32_t TopShowDelay() const { return topShowDelay_; }
  uint32_t FinishCloseDelay() const { return finishCloseDelay_; }
  int ProgressValue() const { return progressValue_; }
  // The installed version's uninstaller record, when it is to differ from
  // the registry's (the headless driver's option).
  void SetOldUninstallerPath(const std::wstring& path) { oldUninstallerPath_ = path; }
  // The rights handed to the pipeline, when they are to differ from the
  // machine's answers (the headless driver's options).
  void SetRights(bool userIsAdmin, bool processIsAdmin) {
    SettleRights();
    userIsAdmin_ = userIsAdmin;
    processIsAdmin_ = processIsAdmin;
  }

 private:
  void ReadExisting();
  // The account queries and the default folder into the folder box, once.
  void SettleRights();
  void ShowPage(int page);
  void Close();
  void ShowProgress(int percent);
  void OnInstallProgress(double value);
  void OnInstalled();
  void OnDownloadFailed();
  // Logs and reports a record write that failed; the flow goes on.
  void CheckRecords(const InstallRecords::Written& written);
  void OnRemovalFailed();
  void OnInstallFailed(const std::wstring& text);
  void OnCloseButton();
  // A start was handed on and its "install" has not come yet, or the
  // installing page shows: a second click starts nothing.
  bool StartPending() const;

  IInstallFlowView& view_;
  InstallFlowRecords& records_;
  const CInstallConfig& config_;
  PreinstallChecks checks_;
  InstallPipelineFactory makePipeline_;
  std::unique_ptr<IInstallPipeline> installer_;
  std::unique_ptr<Utils::Thread> netCheckThread_;
  CInstallEventReporter reporter_;

  int page_ = InstallPage::kFirst;
  bool closing_ = false;
  bool startPending_ = false;
  std::wstring existingInstallDir_;
  std::wstring oldUninstallerPath_;
  bool existingInstallFound_ = false;
  InstallRecords::Existing existing_;
  bool rightsSettled_ = false;
  bool afterPaintTimerSet_ = false;
  bool userIsAdmin_ = false;
  bool processIsAdmin_ = false;
  std::wstring installedFolder_;
  std::wstring productExePath_;
  std::wstring uninstallerRecordPath_;
  std::wstring startUrl_;
  int startupStyle_ = 0;
  uint32_t topShowDelay_ = 3000;
  uint32_t finishCloseDelay_ = 0xFFFFFFFFu;
  uint64_t downloadStartTick_ = 0;
  bool downloadStarted_ = false;
  int pageBeforeInstall_ = InstallPage::kFirst;
  double installProgressFloor_ = 0.0;
  int progressValue_ = 0;
  // The highest download percent shown since the window started this
  // attempt: a downloader that starts over (a retry, another downloader
  // after a failure) does not take the bar back.
  int downloadPercentShown_ = 0;
  // The last download notice (1006): why a package given on this machine
  // was refused.
  std::wstring lastNotice_;
};
