#pragma once
// The install flow run without a window: a message-only window carries the
// pipeline's events and the flow's notifications, every prompt gets a fixed
// answer, and the run ends with an outcome a caller can act on. The silent
// installer and the headless driver are the two front ends on it.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "config/install_config.h"
#include "flow/install_flow.h"

// How a headless run ended.
enum class HeadlessOutcome {
  kInstalled,
  kKept,            // an installed copy was left as it was
  kDownloadFailed,  // no package came (or the network check refused)
  kPackageFailed,   // the package ran and reported failure
  kLowDiskSpace,
  kProductRunning,  // the product or its uninstaller runs, or the old version would not go
  kBadFolder,
  kPublisherRefused,   // the package or the old uninstaller failed its check
  kWorkFolderRefused,  // the run's protected folder cannot be used
  kFailed,             // nothing started for another reason
  kTimedOut,
};
const wchar_t* HeadlessOutcomeName(HeadlessOutcome outcome);

struct HeadlessOptions {
  // The install folder as given; empty: the default folder. With
  // customFolder it is what the custom page's folder box would hold, and
  // "\lumavoxapp" is added as there.
  std::wstring folder;
  bool customFolder = false;
  bool desktopShortcut = true;
  bool quickLaunchShortcut = true;
  // An installed copy: true puts the window's questions (a running product
  // ends the run, the copy is updated in its folder unless keepExisting);
  // false goes straight to the install into the folder above.
  bool askExisting = true;
  bool keepExisting = false;
  // Whether the product is started at the end.
  enum class Launch {
    kAsPackageAsks,  // as the flow does it (start-up style 1 at once)
    kNever,
    kAlways,  // whatever start-up style the package asks
  };
  Launch launch = Launch::kAsPackageAsks;
  // Give up after this long (0: never).
  uint32_t timeoutMs = 0;

  // What a watcher sees: every event as it reaches the flow (with the
  // moment the worker raised it, FILETIME units), every prompt with the
  // answer given.
  std::function<void(int32_t code, double value, const std::wstring& text, uint64_t time)> onEvent;
  std::function<void(InstallPrompt prompt, const std::wstring& text)> onPrompt;
  // Called with the flow once it has read the installed copy, and with the
  // folder the install goes to, before anything starts (the driver changes
  // rights and the old uninstaller here); false ends the run with kFailed
  // before anything starts. Not called when the window's questions about an
  // installed copy are put (they read the copy again).
  std::function<bool(CInstallFlow& flow, const std::wstring& folder)> beforeStart;
  // At the timeout (the workers may wait for a child that never ends: the
  // callee decides whether to end the process); the run then ends with
  // kTimedOut.
  std::function<void()> onTimeout;
};

struct HeadlessResult {
  HeadlessOutcome outcome = HeadlessOutcome::kFailed;
  // The event that ended the run (0: none) with its value and text.
  int32_t code = 0;
  double value = 0;
  std::wstring text;
  std::wstring folder;  // where the install went
};

class CHeadlessInstall {
 public:
  // The records, the configuration, the checks and the pipeline as the
  // flow takes them.
  CHeadlessInstall(InstallFlowRecords& records, const CInstallConfig& config,
                   PreinstallChecks checks = PreinstallChecks::System(), InstallPipelineFactory pipeline = nullptr);
  // Runs on this thread until the flow ends; waits for the pipeline's
  // workers (and so for a package still running) before it returns.
  HeadlessResult Run(const HeadlessOptions& options);

 private:
  InstallFlowRecords& records_;
  const CInstallConfig& config_;
  PreinstallChecks checks_;
  InstallPipelineFactory pipeline_;
};
