/*
 * Carries out the shared install flow on the UI thread. It reads any installed copy and settles
 * the account rights lazily, then routes clicks, timers and queued notifications. StartInstall
 * runs the pre-install checks, hands an InstallJob to the pipeline and sets startPending_; an
 * "install" notification, queued directly or by the network-check worker, later reaches
 * OnInstallNotification, which shows the installing page and starts the pipeline. Pipeline events
 * travel through the view's PostInstallEvent and come back as OnInstallEvent. That method drives
 * the progress bar, the install records, the finish timers and the failure pages. page_,
 * pageBeforeInstall_ and startPending_ decide what a click or failure leads to.
 */
#include "flow/install_flow.h"

#include <objbase.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "analytics/report/report.h"
#include "install/product_start.h"
#include "utils/contained_path.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/text.h"

using namespace InstallEventCode;

namespace {

// Progress formats with a %d for the percent, used only when the view supplies no format; the slow
// one is picked once more than kSlowDownloadMs has passed since DL_CODE_START.
constexpr wchar_t kProgressFormat[] = L"正在安装中:%d%%，请稍候...";
constexpr wchar_t kSlowProgressFormat[] = L"正在安装中:%d%%，请耐心等待...";
// Shown when an install fails after the bar has reached kInstallPhaseValue, so the bar does not
// keep a percent from the failed run.
constexpr wchar_t kProgressReset[] = L"正在安装中:0%，请稍候...";
constexpr wchar_t kInstallFailedText[] = L"安装失败";
// The progress text is formatted into a buffer of 250 characters.
constexpr size_t kMaxProgressText = 249;
// After this long the download is called slow in the progress text.
constexpr uint64_t kSlowDownloadMs = 60000;
// The install failed early enough that the bar still shows the download.
constexpr int kInstallPhaseValue = 70;

// The integer part; the ends of int for what lies beyond them, 0 for what is
// not a number (a scale from an unparsable switch).
int Truncate(double x) {
  // NaN gives 0 and values beyond int give its ends; the cast truncates toward zero, so 1e12 gives
  // INT_MAX and -3.7 gives -3.
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(x);
}

uint32_t ToUnsigned32(double x) {
  // !(x >= 0) is true for negatives and for NaN, so both give 0; 2999.9 gives 2999, and anything
  // from 4294967295 up gives 0xFFFFFFFF.
  if (!(x >= 0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}

}  // namespace

// Short names for the prompts; a value outside the enumerators gives "?".
const wchar_t* InstallPromptName(InstallPrompt prompt) {
  switch (prompt) {
    case InstallPrompt::kExitConfirmation:
      return L"exit";
    case InstallPrompt::kNetworkFailure:
      return L"network-failure";
    case InstallPrompt::kExistingInstallation:
      return L"existing-installation";
    case InstallPrompt::kProductRunning:
      return L"product-running";
    case InstallPrompt::kPackageMessage:
      return L"package-message";
    case InstallPrompt::kInvalidPath:
      return L"invalid-path";
    case InstallPrompt::kLowDiskSpace:
      return L"low-disk";
    case InstallPrompt::kPoorNetwork:
      return L"poor-network";
    case InstallPrompt::kInstallFailed:
      return L"install-failed";
  }
  return L"?";
}

// checks_ is declared before reporter_, so it is already initialised when its tickCount is handed
// to the reporter here.
CInstallFlow::CInstallFlow(IInstallFlowView& view, InstallFlowRecords& records, const CInstallConfig& config,
                           PreinstallChecks checks, InstallPipelineFactory pipeline)
    : view_(view),
      records_(records),
      config_(config),
      checks_(std::move(checks)),
      makePipeline_(pipeline ? std::move(pipeline) : DownloadInstallerFactory(config)),
      reporter_(config, L"", checks_.tickCount) {
  // The pipeline may call this from any thread; it only posts to the view, and the event comes
  // back on the UI thread through OnInstallEvent.
  installer_ = makePipeline_(
      [this](int32_t code, double value, const std::wstring& text) { view_.PostInstallEvent(code, value, text); });
}

// Members die in reverse declaration order, so without these resets reporter_ would be destroyed
// before the pipeline's workers and the network check had been joined.
CInstallFlow::~CInstallFlow() {
  installer_.reset();
  netCheckThread_.reset();
}

void CInstallFlow::ReadExisting() {
  existing_ = records_.Records().ReadExisting();
  existingInstallDir_ = existing_.installDir;
  oldUninstallerPath_ = existing_.uninstallerPath;
  // An installed copy counts as found only when its recorded install folder is not empty.
  existingInstallFound_ = !existingInstallDir_.empty();
}

void CInstallFlow::SettleRights() {
  // The timer is killed on every call, even once settled, so kAfterFirstPaintTimer cannot fire
  // after an earlier caller has already settled the rights.
  if (afterPaintTimerSet_) {
    view_.KillTimer(kAfterFirstPaintTimer);
    afterPaintTimerSet_ = false;
  }
  // Only the first call fills the folder box, so a folder the user typed or browsed to is never
  // overwritten by later calls.
  if (rightsSettled_) return;
  rightsSettled_ = true;
  const InstallRecords::DefaultDir defaults = records_.Records().DefaultInstallDir(existing_);
  userIsAdmin_ = defaults.userIsAdmin;
  processIsAdmin_ = defaults.processIsAdmin;
  view_.SetInstallDirText(defaults.folder);
}

void CInstallFlow::ReadInstallation() {
  ReadExisting();
  SettleRights();
}

void CInstallFlow::Initialise() {
  ReadExisting();
  if (!existingInstallFound_) {
    // The account queries (and the libraries they load) cost the first
    // paint time and nothing on the first page shows what they answer.
    view_.SetTimer(kAfterFirstPaintTimer, 0);
    afterPaintTimerSet_ = true;
    return;
  }
  SettleRights();

  // A non-zero answer means the product is running: the prompt is shown and the window closes
  // without asking about the existing copy.
  if (checks_.findProcess(kProductProcessName) != 0) {
    view_.ShowPrompt(InstallPrompt::kProductRunning, L"");
    Close();
    return;
  }
  // OK reinstalls into the existing folder with both shortcuts; Cancel starts the installed
  // product and closes; any other answer just closes.
  switch (view_.ShowPrompt(InstallPrompt::kExistingInstallation, L"")) {
    case PromptResult::kOk:
      StartInstall(existingInstallDir_, true, true);
      break;
    case PromptResult::kCancel:
      productExePath_ = existingInstallDir_ + L"\\" + kProductProcessName;
      StartCheckedProduct(productExePath_, config_.Publisher(), checks_.startProduct);
      Close();
      break;
    default:
      Close();
      break;
  }
}

std::wstring CInstallFlow::DefaultFolder() const { return records_.Records().DefaultInstallDir(existing_).folder; }

// SettleRights runs first so the folder box already holds the default folder before its text is
// read.
std::wstring CInstallFlow::CustomFolder() {
  SettleRights();
  return records_.Records().CustomInstallDir(view_.InstallDirText(), existing_);
}

bool CInstallFlow::OnClick(const std::wstring& sender) {
  // These start an install, show the folder box or write into it.
  if (sender == L"defaultInstallBtn" || sender == L"customeBtn" || sender == L"chDirBtn" ||
      sender == L"customeInstallBtn")
    SettleRights();
  if (sender == L"defaultInstallBtn") {
    reporter_.OnClick(ReportName::kInstallNow);
    // StartPending keeps a second click from handing on a second job while one is pending or
    // installing.
    if (!StartPending()) StartInstall(DefaultFolder(), true, true);
  } else if (sender == L"customeBtn") {
    reporter_.OnClick(ReportName::kCustomInstall);
    ShowPage(InstallPage::kCustom);
    view_.FocusInstallButton();
  } else if (sender == L"treatyBtn") {
    // The licence link has no target; opening an empty one would only show
    // some folder, elevated.
  } else if (sender == L"backBtn") {
    ShowPage(InstallPage::kFirst);
  } else if (sender == L"chDirBtn") {
    std::wstring folder;
    if (view_.BrowseForFolder(folder)) view_.SetInstallDirText(folder);
  } else if (sender == L"customeInstallBtn") {
    reporter_.OnClick(ReportName::kCustomInstallNow);
    if (!StartPending()) StartInstall(CustomFolder(), view_.DesktopShortcutChecked(), view_.QuickLaunchChecked());
  } else if (sender == L"openProduceBtn") {
    reporter_.OnClick(ReportName::kStartProduct);
    // Startup style 2 launches the product from this button; style 1 launches it as soon as the
    // install succeeds (OnInstalled).
    if (startupStyle_ == 2) records_.LaunchProduct(startUrl_, productExePath_, view_.Handle(), config_.Publisher());
    Close();
  } else if (sender == L"closebtn") {
    OnCloseButton();
  } else {
    return false;
  }
  return true;
}

void CInstallFlow::OnCloseButton() {
  // The finish page closes at once; the installing page ignores the button; any other page asks
  // for confirmation first.
  if (page_ == InstallPage::kFinish) {
    Close();
  } else if (page_ != InstallPage::kInstalling) {  // no close while installing, whoever asks
    if (view_.ShowPrompt(InstallPrompt::kExitConfirmation, L"") == PromptResult::kOk) Close();
  }
}

bool CInstallFlow::StartPending() const { return startPending_ || page_ == InstallPage::kInstalling; }

bool CInstallFlow::StartInstall(const std::wstring& folder, bool desktopShortcut, bool quickLaunchShortcut) {
  SettleRights();
  workFolderRefused_ = false;
  // The process checks come before the button is disabled, so these refusals have nothing to
  // re-enable. A running uninstaller closes the window only when a copy is installed; a running
  // product always closes it.
  if (checks_.findProcess(kUninstallerProcessName) != 0) {
    view_.ShowPrompt(InstallPrompt::kProductRunning, L"");
    if (existingInstallFound_) Close();
    return false;
  }
  if (checks_.findProcess(kProductProcessName) != 0) {
    view_.ShowPrompt(InstallPrompt::kProductRunning, L"");
    Close();
    return false;
  }
  view_.EnableInstallButton(false);
  // Each refusal from here on calls OnInstallNotification(false), which clears startPending_ and
  // enables the button again.
  if (folder.empty() || !checks_.createDirectories(folder)) {
    view_.ShowPrompt(InstallPrompt::kInvalidPath, L"");
    OnInstallNotification(false);
    return false;
  }
  // The package lands in the run's protected folder, which must be there
  // before anything is handed on (the pipeline logs why it is not).
  const WorkFolderStatus work = installer_->PrepareWorkFolder();
  if (work.problem != Utils::WorkFolderProblem::kNone) {
    workFolderRefused_ = true;
    view_.ShowPrompt(InstallPrompt::kInstallFailed, Utils::WorkFolderProblemText(work.problem));
    OnInstallNotification(false);
    return false;
  }
  // Room on the install folder's drive, and on the package's when that is
  // another. A path without a drive letter has no drive to ask: the
  // question fails.
  std::vector<std::wstring> drives = {DriveOf(folder)};
  // For example, a folder on D: with the work folder on C: checks both drives; when both are on
  // the same drive it is checked once.
  const std::wstring packageDrive = work.folder.empty() ? std::wstring() : DriveOf(work.folder);
  if (!packageDrive.empty() && !Utils::SamePath(packageDrive, drives.front())) drives.push_back(packageDrive);
  for (const std::wstring& drive : drives) {
    uint64_t freeBytes = 0;
    const bool answered = !drive.empty() && checks_.freeSpace(drive, freeBytes);
    // A drive whose free space cannot be asked, or that has less than kRequiredFreeBytes free,
    // refuses the start.
    if (!answered || static_cast<double>(freeBytes) / static_cast<double>(kRequiredFreeBytes) < 1.0) {
      view_.ShowPrompt(InstallPrompt::kLowDiskSpace, L"");
      OnInstallNotification(false);
      return false;
    }
  }
  installedFolder_ = folder;
  // When the records say the old version is kept for this folder, no old uninstaller is handed on.
  const std::wstring oldUninstaller =
      records_.Records().KeepsOldVersion(folder, existingInstallDir_) ? std::wstring() : oldUninstallerPath_;
  InstallJob job;
  job.url = config_.DownloadUrl;
  job.oldUninstallerPath = oldUninstaller;
  job.oldInstallDir = existingInstallDir_;
  job.installDir = folder;
  job.desktopShortcut = desktopShortcut;
  job.quickLaunchShortcut = quickLaunchShortcut;
  job.userIsAdmin = userIsAdmin_;
  job.processIsAdmin = processIsAdmin_;
  installer_->SetInstallJob(job);
  // Set before any notification is queued, so StartPending refuses further clicks until
  // OnInstallNotification clears it.
  startPending_ = true;
  if (!config_.IsCheckNet) {
    // wParam 1 reaches OnInstallNotification as a usable network.
    view_.QueueNotification(InstallNotification::kInstall, 1);
    return true;
  }
  netCheckThread_.reset();  // waits for the previous check
  // The worker sets up COM for the check and queues its result packed into a word, which
  // OnNotification unpacks with NetworkState::FromWord.
  netCheckThread_ = std::make_unique<Utils::Thread>(nullptr, L"ABDEF", [this](void*) {
    const Utils::ComScope com;
    view_.QueueNotification(InstallNotification::kCheckNet, checks_.checkNetwork().Word());
  });
  if (!netCheckThread_->Resume()) {
    // No check can run: nothing starts and the button comes back.
    netCheckThread_.reset();
    OnInstallNotification(false);
    return false;
  }
  return true;
}

void CInstallFlow::OnNotification(InstallNotification notification, uint32_t wParam) {
  if (notification == InstallNotification::kCheckNet) {
    OnNetworkChecked(Utils::NetworkState::FromWord(wParam));
  } else {
    OnInstallNotification(wParam != 0);
  }
}

void CInstallFlow::OnNetworkChecked(const Utils::NetworkState& network) {
  const bool usable = network.Usable();
  if (!usable) view_.ShowPrompt(InstallPrompt::kPoorNetwork, L"");
  OnInstallNotification(usable);
}

void CInstallFlow::OnInstallNotification(bool networkUsable) {
  // startPending_ is always cleared, but the pipeline starts only for a pending start with a
  // usable network while not already installing; a refused check just re-enables the button.
  const bool pending = startPending_;
  startPending_ = false;
  if (networkUsable && pending && page_ != InstallPage::kInstalling) {
    pageBeforeInstall_ = page_;
    ShowPage(InstallPage::kInstalling);
    reporter_.OnInstallPageShown();
    // Each new attempt lets the download bar start again from 0; within the attempt
    // DL_CODE_PROGRESS only ever raises it.
    downloadPercentShown_ = 0;
    installer_->Start();
    reporter_.SetPackagePath(installer_->PackagePath());
  }
  view_.EnableInstallButton(true);
}

void CInstallFlow::OnTimer(unsigned id) {
  if (id == kTopShowTimer) {
    view_.BringToFront();
    view_.KillTimer(kTopShowTimer);
  } else if (id == kFinishCloseTimer) {
    view_.KillTimer(kFinishCloseTimer);
    Close();
  } else if (id == kAfterFirstPaintTimer) {
    SettleRights();
  }
}

// WM_CLOSE is swallowed while installing unless Close set closing_ first.
bool CInstallFlow::OnCloseRequest() { return page_ == InstallPage::kInstalling && !closing_; }

void CInstallFlow::OnStartQuery() { reporter_.OnStartQuery(); }

void CInstallFlow::OnInstallEvent(int32_t code, double value, const std::wstring& text) {
  // The reporter sees every event, including codes the switch ignores.
  reporter_.OnInstallEvent(code, value, text);
  switch (code) {
    case DL_CODE_START:
      downloadStartTick_ = checks_.tickCount();
      downloadStarted_ = true;
      break;
    case DL_CODE_PROGRESS:
      downloadPercentShown_ = std::max(downloadPercentShown_, DownloadPercent(value, config_.DownloadScale));
      ShowProgress(downloadPercentShown_);
      break;
    case DL_CODE_FAIL:
      OnDownloadFailed();
      break;
    case DL_CODE_NOTICE:
      lastNotice_ = text;
      break;
    case IST_CODE_START:
      // The settings are written when installation begins and again in OnInstalled; a failed write
      // is only logged and reported.
      CheckRecords(records_.WriteSettings(installedFolder_));
      break;
    case IST_CODE_PROGRESS:
      OnInstallProgress(value);
      break;
    case INSTALL_SUCCESS:
      OnInstalled();
      break;
    case IST_CODE_FAIL:
      OnInstallFailed(text);
      break;
    case IST_INFO_INST_PATH:
      installedFolder_ = text;
      break;
    case IST_INFO_EXE_PATH:
      productExePath_ = text;
      break;
    case IST_INFO_UNINST_EP:
      uninstallerRecordPath_ = text;
      break;
    case IST_INFO_START_URL:
      startUrl_ = text;
      break;
    case IST_INFO_STARTUP_STYLE:
      startupStyle_ = Truncate(value);
      break;
    case IST_INFO_TOP_SHOW_DETENTION:
      topShowDelay_ = ToUnsigned32(value);
      break;
    case IST_INFO_FINISH_CLOSE_DETENTION:
      finishCloseDelay_ = ToUnsigned32(value);
      break;
    case IST_INFO_MESSAGE:
      view_.ShowPrompt(InstallPrompt::kPackageMessage, text);
      break;
    case UNIST_CODE_FAIL:
    case UNIST_CODE_ERROR:
      OnRemovalFailed();
      break;
    default:
      break;
  }
}

// With a download scale of 0.5, a download fraction of 0.5 gives 25, and an install fraction of
// 0.5 gives (0.5 * 0.5 + 0.5) * 100 = 75.
int CInstallFlow::DownloadPercent(double fraction, double downloadScale) {
  return Truncate(fraction * downloadScale * 100);
}

int CInstallFlow::InstallPercent(double shown, double downloadScale) {
  return Truncate(((1 - downloadScale) * shown + downloadScale) * 100);
}

void CInstallFlow::ShowProgress(int percent) {
  std::wstring format = view_.ProgressFormat();
  if (format.empty()) {
    // Both ticks are unsigned; only counted once DL_CODE_START has set downloadStartTick_.
    const bool slow = downloadStarted_ && checks_.tickCount() - downloadStartTick_ > kSlowDownloadMs;
    format = slow ? kSlowProgressFormat : kProgressFormat;
  }
  view_.SetProgress(percent, Utils::FormatInteger(format, percent, kMaxProgressText));
  // The view gets the percent as given, while progressValue_ is kept within 0..100.
  progressValue_ = std::clamp(percent, 0, 100);
}

void CInstallFlow::OnInstallProgress(double value) {
  // Every event moves the bar on by at least 15 % of the install share up to
  // 95 % of it; the cap never takes back what was already shown.
  installProgressFloor_ = std::max(installProgressFloor_, std::min(installProgressFloor_ + 0.15, 0.95));
  double shown = installProgressFloor_;
  if (value != 0) {
    shown = std::max(installProgressFloor_, value);
    if (value > installProgressFloor_) installProgressFloor_ = value;
  }
  ShowProgress(InstallPercent(shown, config_.DownloadScale));
}

// The finish page shows before the records are written. The delays come from IST_INFO events; a
// delay of 0 sets no timer.
void CInstallFlow::OnInstalled() {
  view_.ShowProgressComplete();
  progressValue_ = 100;
  ShowPage(InstallPage::kFinish);
  CheckRecords(records_.WriteRegistry(installedFolder_, uninstallerRecordPath_));
  CheckRecords(records_.WriteSettings(installedFolder_));
  if (startupStyle_ == 1) records_.LaunchProduct(startUrl_, productExePath_, view_.Handle(), config_.Publisher());
  if (topShowDelay_ != 0) view_.SetTimer(kTopShowTimer, topShowDelay_);
  if (finishCloseDelay_ != 0) view_.SetTimer(kFinishCloseTimer, finishCloseDelay_);
}

void CInstallFlow::CheckRecords(const InstallRecords::Written& written) {
  // Nothing to ask the user: the product is installed. The next installer
  // will miss the record, and the maker should know why.
  if (written.ok()) return;
  // The record name and the system error go to the log and to the reporter.
  DEBUG_LOG_LINE(L"install record not written: %s (%lu)", written.record.c_str(), written.error);
  reporter_.OnRecordsFailed(written.error, written.record);
}

void CInstallFlow::OnDownloadFailed() {
  // With an offline package the last download notice, when there is one, explains the refusal; no
  // retry is offered.
  if (!config_.OfflinePackage.empty()) {
    // The package given on this machine was refused or unreadable: a retry
    // would meet the same file, and a download is not what was asked for.
    view_.ShowPrompt(InstallPrompt::kInstallFailed,
                     lastNotice_.empty() ? std::wstring(kInstallFailedText) : lastNotice_);
    ShowPage(pageBeforeInstall_);
    if (existingInstallFound_) Close();
    return;
  }
  const int answer = view_.ShowPrompt(InstallPrompt::kNetworkFailure, L"");
  // OK retries with the folder and shortcuts of the page the user started from; the retry leaves
  // the installing page until its own notification arrives.
  if (answer == PromptResult::kOk) {
    if (pageBeforeInstall_ == InstallPage::kCustom) {
      StartInstall(CustomFolder(), view_.DesktopShortcutChecked(), view_.QuickLaunchChecked());
    } else {
      StartInstall(DefaultFolder(), true, true);
    }
  }
  // Back to the page before, then closing: a close is never asked for while
  // the installing page shows.
  ShowPage(pageBeforeInstall_);
  // Only Cancel with an installed copy closes; other answers leave the user on the page before
  // install.
  if (answer == PromptResult::kCancel && existingInstallFound_) Close();
}

void CInstallFlow::OnRemovalFailed() {
  // A removal failure is told to the user as the product-running prompt, then the user goes back
  // to the page before install.
  view_.ShowPrompt(InstallPrompt::kProductRunning, L"");
  ShowPage(pageBeforeInstall_);
  if (existingInstallFound_) Close();
}

void CInstallFlow::OnInstallFailed(const std::wstring& text) {
  view_.ShowPrompt(InstallPrompt::kInstallFailed, text.empty() ? std::wstring(kInstallFailedText) : text);
  // Below kInstallPhaseValue the bar is left as it stands; at or above it the bar and its text go
  // back to 0.
  if (progressValue_ >= kInstallPhaseValue) {
    view_.SetProgress(0, kProgressReset);
    progressValue_ = 0;
  }
  ShowPage(InstallPage::kFirst);
}

void CInstallFlow::ShowPage(int page) {
  // page_ is kept in step with the view because StartPending, OnCloseButton and OnCloseRequest all
  // read it.
  page_ = page;
  view_.ShowPage(page);
}

void CInstallFlow::Close() {
  // Set before the view closes, so OnCloseRequest lets through the close request that follows even
  // on the installing page.
  closing_ = true;
  view_.Close();
}
