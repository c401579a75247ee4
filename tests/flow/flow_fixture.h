#pragma once
// The main window's flow without a window: events in, actions out, against
// a recording view, Wine's real registry and folders, and machine answers
// the tests choose (running programs, free space, network, clock).
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flow/install_flow.h"
#include "flow/recording_flow_view.h"
#include "install/test_support.h"
#include "utils/folders.h"
#include "utils/registry.h"

using namespace InstallEventCode;
using Actions = std::vector<std::wstring>;

namespace flowtest {

inline constexpr uint64_t kGiB = 1ull << 30;

inline std::string U8(const std::wstring& w) { return Utils::WideToNarrow(w, CP_UTF8); }

inline std::string Show(const Actions& actions) {
  std::string out;
  for (const auto& a : actions) out += "\n  " + U8(a);
  return out;
}

inline CInstallConfig::Environment NoConfigFile() {
  CInstallConfig::Environment env;
  env.exePath = L"C:\\lumavox-no-such-folder\\LumavoxSetup.exe";
  env.commandLine = L"LumavoxSetup.exe";
  return env;
}

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    root_ = test::FreshFolder(L"flow");
    config_.DownloadUrl = L"http://127.0.0.1:9/software/206";
    config_.IsCheckNet = false;
    config_.IsEnableAppAnalytics = false;
  }
  void TearDown() override {
    flow_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    test::RemoveTree(root_);
  }

  InstallEnvironment Env() {
    InstallEnvironment env = InstallEnvironment::System();
    env.userIsAdmin = [this] {
      ++accountQueries_;
      return false;
    };
    env.processIsAdmin = [this] {
      ++accountQueries_;
      return true;
    };
    env.specialFolder = [this](int) { return root_ + L"\\Program Files (x86)"; };
    return env;
  }
  PreinstallChecks Checks() {
    PreinstallChecks c;
    c.findProcess = [this](const std::wstring& name) { return running_.count(name) ? DWORD{4242} : DWORD{0}; };
    c.createDirectories = [this](const std::wstring& folder) {
      return createAlways_ || Utils::CreateDirectories(folder);
    };
    c.freeSpace = [this](const std::wstring& drive, uint64_t& free) {
      view_.Log(L"free? " + drive);
      const auto own = freeByDrive_.find(drive);
      free = own != freeByDrive_.end() ? own->second : freeBytes_;
      return freeAnswered_;
    };
    c.checkNetwork = [this] { return Utils::NetworkState::FromWord(networkWord_); };
    c.tickCount = [this] { return tick_; };
    c.startProduct = [this](const std::wstring& exe, const Utils::HeldFile*) {
      view_.Log(L"start " + exe);
      return true;
    };
    return c;
  }
  // A flow after the window's initialisation, its actions taken.
  CInstallFlow& Make(bool initialise = true) {
    records_ = std::make_unique<test::RecordingRecords>(InstallRecords(Env()), view_);
    flow_ = std::make_unique<CInstallFlow>(view_, *records_, config_, Checks(),
                                           [this](InstallEventCallback) -> std::unique_ptr<IInstallPipeline> {
                                             return std::make_unique<test::FakePipeline>(view_, url_, &work_);
                                           });
    view_.flow = flow_.get();
    if (initialise) {
      flow_->Initialise();
      // The window has painted: what waited for that is done.
      flow_->OnTimer(CInstallFlow::kAfterFirstPaintTimer);
      view_.Take();
    }
    return *flow_;
  }
  // Clicks "defaultInstallBtn" and lets the "install" notification arrive.
  void InstallFromFirstPage() {
    flow_->OnClick(L"defaultInstallBtn");
    view_.DeliverNotifications();
    view_.Take();
  }
  std::wstring Default() const { return root_ + L"\\Program Files (x86)\\lumavoxapp"; }
  // Expected actions with {default} (the one-click folder) and {root}.
  Actions Expand(Actions actions) const {
    for (auto& a : actions) {
      a = Utils::ReplaceAll(a, L"{default}", Default());
      a = Utils::ReplaceAll(a, L"{root}", root_);
    }
    return actions;
  }

  std::wstring root_;
  CInstallConfig config_{NoConfigFile()};
  test::RecordingFlowView view_;
  std::unique_ptr<test::RecordingRecords> records_;
  std::unique_ptr<CInstallFlow> flow_;
  std::set<std::wstring> running_;
  int accountQueries_ = 0;
  uint64_t freeBytes_ = 2 * kGiB;
  std::map<std::wstring, uint64_t> freeByDrive_;  // drives with an answer of their own
  WorkFolderStatus work_;                         // the pipeline's protected folder
  bool freeAnswered_ = true;
  uint32_t networkWord_ = 0;  // the state the machine answers, as the word carries it
  uint64_t tick_ = 1000;
  bool createAlways_ = false;
  std::wstring url_;  // the URL the job was given last
};

}  // namespace flowtest
