#pragma once
// The installer's core, the flow every front end shares: which page shows,
// which prompt asks what, what the progress bar and its text say, which
// report goes out, which install record is written when, and what a retry
// starts. A front end (the window, the run without a window) feeds it what
// happens (clicks, notifications, timers, close requests, pipeline events)
// and carries out what it asks through IInstallFlowView. Everything here runs on the UI thread, except
// the network check on its own worker and the pipeline's callback.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/report/install_event_reporter.h"
#include "config/install_config.h"
#include "flow/install_flow_records.h"
#include "flow/install_flow_view.h"
#include "flow/install_pipeline.h"
#include "flow/preinstall_checks.h"
#include "utils/thread.h"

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
  // "checknet": shows the poor-network prompt when the network is not
  // usable, then goes on as "install".
  void OnNetworkChecked(const Utils::NetworkState& network);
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
  // The last start was refused because the run's protected folder is
  // unusable (its prompt named why).
  bool WorkFolderRefused() const { return workFolderRefused_; }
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
  bool workFolderRefused_ = false;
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
