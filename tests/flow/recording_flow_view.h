#pragma once
// A window for the flow that writes down what it is asked to do, answers
// prompts from a script, and keeps posted events and queued notifications
// until the test delivers them, as the window's message loop would.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "flow/install_flow.h"

namespace test {

class RecordingFlowView : public IInstallFlowView {
 public:
  struct Posted {
    int32_t code;
    double value;
    std::wstring text;
  };

  void ShowPage(int page) override { Log(L"page " + std::to_wstring(page)); }
  int ShowPrompt(InstallPrompt prompt, const std::wstring& text) override {
    Log(std::wstring(L"prompt ") + InstallPromptName(prompt) + (text.empty() ? L"" : L" " + text));
    auto& script = answers[prompt];
    if (script.empty()) return PromptResult::kCancel;  // as Alt+F4 would
    const int answer = script.front();
    script.pop_front();
    return answer;
  }
  std::wstring ProgressFormat() override { return progressFormat; }
  void SetProgress(int percent, const std::wstring& text) override {
    Log(L"progress " + std::to_wstring(percent) + L" " + text);
  }
  void ShowProgressComplete() override { Log(L"complete"); }
  std::wstring InstallDirText() override { return installDir; }
  void SetInstallDirText(const std::wstring& folder) override {
    installDir = folder;
    Log(L"dir " + folder);
  }
  bool DesktopShortcutChecked() override { return desktop; }
  bool QuickLaunchChecked() override { return quickLaunch; }
  void EnableInstallButton(bool enabled) override { Log(enabled ? L"enable" : L"disable"); }
  void FocusInstallButton() override { Log(L"focus"); }
  bool BrowseForFolder(std::wstring& folder) override {
    Log(L"browse");
    if (browsed.empty()) return false;
    folder = browsed;
    return true;
  }
  void SetTimer(unsigned id, uint32_t milliseconds) override {
    Log(L"timer " + std::to_wstring(id) + L" " + std::to_wstring(milliseconds));
  }
  void KillTimer(unsigned id) override { Log(L"kill " + std::to_wstring(id)); }
  void BringToFront() override { Log(L"front"); }
  void Close() override {
    Log(L"close");
    // A real window hears its own close as WM_CLOSE.
    if (flow && flow->OnCloseRequest()) Log(L"close swallowed");
  }
  HWND Handle() override { return nullptr; }
  void PostInstallEvent(int32_t code, double value, const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back({code, value, text});
  }
  void QueueNotification(InstallNotification notification, uint32_t wParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.emplace_back(notification, wParam);
  }

  // Hands the queued notifications to the flow, as the toolkit does after
  // the current handler; true when there was one.
  bool DeliverNotifications() {
    bool any = false;
    for (;;) {
      std::pair<InstallNotification, uint32_t> n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (notifications_.empty()) return any;
        n = notifications_.front();
        notifications_.pop_front();
      }
      any = true;
      Log((n.first == InstallNotification::kCheckNet ? L"(checknet " : L"(install ") + std::to_wstring(n.second) +
          L")");
      flow->OnNotification(n.first, n.second);
    }
  }
  size_t QueuedNotifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_.size();
  }
  std::vector<Posted> TakePosted() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Posted> out(posted_.begin(), posted_.end());
    posted_.clear();
    return out;
  }

  // What was asked since the last call.
  std::vector<std::wstring> Take() {
    std::vector<std::wstring> out;
    out.swap(actions_);
    return out;
  }
  void Log(const std::wstring& action) { actions_.push_back(action); }

  CInstallFlow* flow = nullptr;
  std::map<InstallPrompt, std::deque<int>> answers;
  std::wstring progressFormat;
  std::wstring installDir;
  std::wstring browsed;
  bool desktop = true;
  bool quickLaunch = true;

 private:
  std::mutex mutex_;
  std::vector<std::wstring> actions_;
  std::deque<Posted> posted_;
  std::deque<std::pair<InstallNotification, uint32_t>> notifications_;
};

// The pipeline as the flow drives it, written into the view's log.
class FakePipeline : public IInstallPipeline {
 public:
  // work: what PrepareWorkFolder answers (none: no folder, no problem).
  FakePipeline(RecordingFlowView& view, std::wstring& url, const WorkFolderStatus* work = nullptr)
      : view_(view), url_(url), work_(work) {}
  // "params FOLDER DSC SSC USERADMIN PROCESSADMIN [removes UNINSTALLER]"
  void SetInstallJob(const InstallJob& job) override {
    auto b = [](bool v) { return std::wstring(v ? L" 1" : L" 0"); };
    view_.Log(
        L"params " + job.installDir + b(job.desktopShortcut) + b(job.quickLaunchShortcut) + b(job.userIsAdmin) +
        b(job.processIsAdmin) +
        (job.oldUninstallerPath.empty() ? L"" : L" removes " + job.oldUninstallerPath + L" of " + job.oldInstallDir));
    url_ = job.url;
    dir_ = job.installDir;
  }
  void Start() override { view_.Log(L"start"); }
  std::wstring PackagePath() const override { return dir_ + L"\\__Package_lumavoxapp.exe"; }
  WorkFolderStatus PrepareWorkFolder() override { return work_ ? *work_ : WorkFolderStatus(); }

 private:
  RecordingFlowView& view_;
  std::wstring& url_;
  const WorkFolderStatus* work_;
  std::wstring dir_;
};

class RecordingRecords : public InstallFlowRecords {
 public:
  RecordingRecords(InstallRecords records, RecordingFlowView& view)
      : InstallFlowRecords(std::move(records)), view_(view) {}
  InstallRecords::Written WriteSettings(const std::wstring& dir) override {
    view_.Log(L"settings " + dir);
    return writeSettingsForReal ? InstallFlowRecords::WriteSettings(dir) : InstallRecords::Written{};
  }
  InstallRecords::Written WriteRegistry(const std::wstring& dir, const std::wstring& uninstaller) override {
    view_.Log(L"registry " + dir + L" [" + uninstaller + L"]");
    return InstallRecords::Written{};
  }
  void LaunchProduct(const std::wstring& url, const std::wstring& exe, HWND, const Utils::PublisherPolicy&) override {
    view_.Log(L"launch [" + url + L"] " + exe);
  }

  // The settings file is written too, as the window would.
  bool writeSettingsForReal = false;

 private:
  RecordingFlowView& view_;
};

}  // namespace test
