#pragma once
// What the install flow asks of a front end (the window, or the run without
// one): pages, prompts as values, progress, the folder box, timers, and the
// hand-over of events and notifications to the UI thread.

#include <windows.h>

#include <cstdint>
#include <string>

// The pages of "mainTabLt".
namespace InstallPage {
enum : int {
  kFirst = 0,       // one-click install
  kCustom = 1,      // folder and shortcut options
  kInstalling = 2,  // progress
  kFinish = 3,      // "安装完成"
};
}  // namespace InstallPage

// The prompts the flow puts to the user, as values: how each one looks and
// what it says is the view's (the window's catalogue is in ui/prompts.h).
enum class InstallPrompt {
  kExitConfirmation,      // leave the installer?
  kNetworkFailure,        // the download failed: try again?
  kExistingInstallation,  // an installed copy: update it, or open it?
  kProductRunning,        // the product (or its uninstaller) runs
  kPackageMessage,        // the package's own message (its text given)
  kInvalidPath,           // the folder cannot be made
  kLowDiskSpace,          // less than 1 GiB free on its drive
  kPoorNetwork,           // the network check refused
  kInstallFailed,         // the package or the old version's removal failed (the text given)
};

// Prompt results.
namespace PromptResult {
enum : int {
  kOk = 0,      // "okBtn"
  kCancel = 1,  // "cancelBtn", or closed without a click (Alt+F4)
  kOther = 2,   // any other button ("closebtn")
};
}  // namespace PromptResult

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
  // the view's fixed texts. Events and notifications queued meanwhile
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
