// The installed product, started by the elevated installer from a path that
// an unprivileged process may have written: with a publisher named, only a
// product signed by it starts, and it cannot be changed between the check
// and its start. Real signed programs, real shell start under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/install_config.h"
#include "install/install_records.h"
#include "install/product_start.h"
#include "install/signed_programs.h"
#include "install/test_support.h"
#include "utils/text.h"

namespace {

using namespace std::chrono_literals;

bool WaitForFile(const std::wstring& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!test::Exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class ProductStart : public ::testing::Test {
 protected:
  void SetUp() override { root_ = test::FreshFolder(L"product_start"); }
  void TearDown() override {
    g_InstallConfig.PublisherName.clear();
    g_InstallConfig.PublisherThumbprints.clear();
  }

  // The machine's own shell start, with a note of what it was asked to start.
  InstallEnvironment Environment() {
    InstallEnvironment env = InstallEnvironment::System();
    env.shellOpen = [this](const std::wstring& target, int show) {
      opened_.push_back(target);
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, show);
    };
    return env;
  }

  std::wstring root_;
  std::vector<std::wstring> opened_;
};

TEST_F(ProductStart, OnlyAProductSignedByTheNamedPublisherStarts) {
  const std::vector<std::string> renewal = {test::ThumbprintOf(L"publisher"), test::ThumbprintOf(L"renewed")};
  ASSERT_EQ(renewal[1].size(), 64u);
  const struct {
    const wchar_t* state;
    const wchar_t* name;
    std::vector<std::string> thumbprints;
    bool starts;
  } cases[] = {
      {L"publisher", test::kTestPublisher, {}, true},
      {L"unsigned", test::kTestPublisher, {}, false},
      {L"altered", test::kTestPublisher, {}, false},
      {L"foreign", test::kTestPublisher, {}, false},
      {L"rogue", test::kTestPublisher, {}, false},
      {L"expired", test::kTestPublisher, {}, false},
      {L"renewed", L"", renewal, true},
      {L"foreign", L"", renewal, false},
      // Nobody named: started as it always was.
      {L"unsigned", L"", {}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utils::WideToNarrow(c.state, 65001) + (c.thumbprints.empty() ? " by name" : " by thumbprints"));
    const std::wstring folder = root_ + L"\\" + std::to_wstring(n++);
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\lumavoxapp.exe";
    const std::wstring marker = folder + L"\\started.txt";
    ASSERT_TRUE(::CopyFileW(test::SignedChild(c.state).c_str(), exe.c_str(), TRUE));
    g_InstallConfig.PublisherName = c.name;
    g_InstallConfig.PublisherThumbprints = c.thumbprints;
    opened_.clear();
    {
      test::ChildScript script(L"cmdline:" + marker + L"\n");
      InstallRecords(Environment()).LaunchProduct(L"", exe, nullptr);
    }
    EXPECT_EQ(opened_, c.starts ? std::vector<std::wstring>{exe} : std::vector<std::wstring>{});
    if (c.starts) {
      EXPECT_TRUE(WaitForFile(marker, 30s));
    }
  }
}

TEST_F(ProductStart, TheCheckedProductCannotChangeUntilItHasStarted) {
  const std::wstring exe = root_ + L"\\lumavoxapp.exe";
  ASSERT_TRUE(::CopyFileW(test::SignedChild(L"publisher").c_str(), exe.c_str(), TRUE));
  Utils::PublisherPolicy publisher{test::kTestPublisher, {}};
  bool started = false;
  EXPECT_TRUE(StartCheckedProduct(exe, publisher, [&] {
    started = true;
    const HANDLE writer = ::CreateFileW(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::MoveFileExW(exe.c_str(), (root_ + L"\\moved.exe").c_str(), 0));
    EXPECT_FALSE(::DeleteFileW(exe.c_str()));
  }));
  EXPECT_TRUE(started);
  // Let go once started.
  EXPECT_TRUE(::DeleteFileW(exe.c_str()));

  // Nothing a publisher could have signed: no file, a folder by that name.
  for (const std::wstring& path : {exe, root_}) {
    started = false;
    EXPECT_FALSE(StartCheckedProduct(path, publisher, [&] { started = true; }));
    EXPECT_FALSE(started);
  }
}

}  // namespace
