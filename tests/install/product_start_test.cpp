// The installed product, started by the elevated installer from a path that
// an unprivileged process may have written: with a publisher named, only a
// product signed by it starts, and it cannot be changed between the check
// and its start. Real signed programs, real shell start under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/install_config.h"
#include "flow/preinstall_checks.h"
#include "install/install_records.h"
#include "install/product_start.h"
#include "install/signed_programs.h"
#include "install/test_support.h"
#include "utils/folders.h"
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
  void SetUp() override {
    root_ = test::FreshFolder(L"product_start");
    // Each case names its own publisher.
    config_.PublisherName.clear();
    config_.PublisherThumbprints.clear();
  }

  // The machine's own start, with a note of what it was asked to start.
  InstallEnvironment Environment() {
    InstallEnvironment env = InstallEnvironment::System();
    env.startProduct = [this](const std::wstring& exe, const Utils::HeldFile* image) {
      opened_.push_back(exe);
      return StartProductAsUser(exe, image);
    };
    return env;
  }

  CInstallConfig config_;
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
    config_.PublisherName = c.name;
    config_.PublisherThumbprints = c.thumbprints;
    opened_.clear();
    {
      test::ChildScript script(L"cmdline:" + marker + L"\n");
      InstallRecords(Environment()).LaunchProduct(L"", exe, nullptr, config_.Publisher());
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
  EXPECT_TRUE(StartCheckedProduct(exe, publisher, [&](const std::wstring&, const Utils::HeldFile* image) {
    started = true;
    EXPECT_NE(image, nullptr);
    const HANDLE writer = ::CreateFileW(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::MoveFileExW(exe.c_str(), (root_ + L"\\moved.exe").c_str(), 0));
    EXPECT_FALSE(::DeleteFileW(exe.c_str()));
    return true;
  }));
  EXPECT_TRUE(started);
  // Let go once started.
  EXPECT_TRUE(::DeleteFileW(exe.c_str()));

  // Nothing a publisher could have signed: no file, a folder by that name.
  for (const std::wstring& path : {exe, root_}) {
    started = false;
    EXPECT_FALSE(StartCheckedProduct(path, publisher, [&](const std::wstring&, const Utils::HeldFile*) {
      started = true;
      return true;
    }));
    EXPECT_FALSE(started);
  }
}

// Every way the installer starts the product ("立即体验" and start-up style 1
// through the records, "打开软件" through the pre-install checks) starts it
// without our elevation, in its own folder, whatever folder we were started
// in; signed or not, with a publisher named or not.
TEST_F(ProductStart, TheProductStartsUnelevatedInItsOwnFolder) {
  // Under Wine every program has a full token with a linked limited one:
  // the same situation as an elevated administrator on Windows.
  ASSERT_EQ(Utils::ProcessElevation(), 1);
  const std::wstring planted = root_ + L"\\Downloads";
  ASSERT_TRUE(::CreateDirectoryW(planted.c_str(), nullptr));
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));

  const struct {
    const char* way;
    const wchar_t* state;
    const wchar_t* publisher;
  } cases[] = {
      {"records, nobody named", L"unsigned", L""},
      {"records, publisher named", L"publisher", test::kTestPublisher},
      {"open the installed product", L"publisher", test::kTestPublisher},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const std::wstring folder = root_ + L"\\app" + std::to_wstring(n++);
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\lumavoxapp.exe";
    const std::wstring report = folder + L"\\whoami.txt";
    ASSERT_TRUE(::CopyFileW(test::SignedChild(c.state).c_str(), exe.c_str(), TRUE));
    config_.PublisherName = c.publisher;
    {
      test::ChildScript script(L"whoami:" + report + L"\n");
      if (std::string(c.way).rfind("records", 0) == 0) {
        InstallRecords(InstallEnvironment::System()).LaunchProduct(L"", exe, nullptr, config_.Publisher());
      } else {
        EXPECT_TRUE(StartCheckedProduct(exe, config_.Publisher(), PreinstallChecks::System().startProduct));
      }
    }
    ASSERT_TRUE(WaitForFile(report, 30s));
    std::this_thread::sleep_for(200ms);  // written in one go, but let it close
    EXPECT_EQ(test::ReadUtf8(report), L"elevated=0\ncwd=" + folder);
  }
  ::SetCurrentDirectoryW(previous);
}

// The package's start address goes to the opener started as the desktop
// user: never elevated, in the opener's folder, the address last on its
// command line as it was. What is no web address starts nothing.
TEST_F(ProductStart, TheStartAddressOpensAsTheDesktopUser) {
  ASSERT_EQ(Utils::ProcessElevation(), 1);
  const std::wstring report = root_ + L"\\opener.txt";
  const std::wstring line = root_ + L"\\line.txt";
  const UrlOpener opener{test::ChildPath(), L"\"whoami:" + report + L"\" \"cmdline:" + line + L"\"", root_};
  const std::wstring url = L"https://lumavox.example/welcome?from=setup&v=1.7.9";
  ASSERT_TRUE(OpenUrlAsUser(url, opener));
  ASSERT_TRUE(WaitForFile(line, 30s));
  std::this_thread::sleep_for(200ms);  // written in one go, but let it close
  EXPECT_EQ(test::ReadUtf8(report), L"elevated=0\ncwd=" + root_);
  const std::wstring received = test::ReadUtf8(line);
  EXPECT_EQ(received.substr(0, received.find(L'\n')),
            L"\"" + test::ChildPath() + L"\" " + opener.arguments + L" " + url);

  ::DeleteFileW(report.c_str());
  for (const wchar_t* other : {L"C:\\Windows\\System32\\calc.exe", L"file:///C:/x.exe", L"http://x/a b"})
    EXPECT_FALSE(OpenUrlAsUser(other, opener)) << Utils::WideToNarrow(other, CP_UTF8);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(test::Exists(report)) << "the opener was started";
  // The system's opener is the shell's URL handler from the system folder.
  EXPECT_TRUE(test::Exists(UrlOpener::System().program));
  EXPECT_EQ(UrlOpener::System().arguments, L"url.dll,FileProtocolHandler");
}

}  // namespace
