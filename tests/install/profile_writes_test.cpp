// Everything the elevated installer does in places the desktop user
// controls (the profile's analytics files and ZeltoData, the -log= file, the
// package given) is done as that user. Under Wine every program is elevated
// with a linked limited token, as an elevated administrator on Windows, but
// Wine checks no file access: so each writer is watched at the moment it
// acts, and the thread must then be impersonating a token without elevation.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "analytics/report/report.h"
#include "config/install_config.h"
#include "download/downloader.h"
#include "install/event_recorder.h"
#include "install/install_records.h"
#include "install/test_support.h"
#include "utils/desktop_user.h"
#include "utils/handle.h"
#include "utils/log_file.h"
#include "utils/text.h"

namespace {

using namespace std::chrono_literals;

// -1 when the thread has no token of its own (it is not impersonating).
int ThreadElevation() {
  Utils::UniqueHandle token;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) return -1;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return -2;
  return elevation.TokenIsElevated ? 1 : 0;
}

// Notes every operation made in a desktop-user scope, with the thread's
// own token at that moment.
class Watch {
 public:
  Watch() {
    Utils::SetUserScopeWatcher([this](const wchar_t* what, Utils::UserAccess access) {
      const int elevation = ThreadElevation();
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({what, access, elevation});
    });
  }
  ~Watch() { Utils::SetUserScopeWatcher(nullptr); }

  struct Seen {
    std::wstring what;
    Utils::UserAccess access;
    int threadElevation;
  };
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> seen;
    seen.swap(seen_);
    return seen;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class ProfileWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::FreshFolder(L"profile_writes");
    curl_global_init(CURL_GLOBAL_ALL);
  }
  void TearDown() override { curl_global_cleanup(); }

  InstallEnvironment Environment() const {
    InstallEnvironment env = InstallEnvironment::System();
    const std::wstring appData = root_ + L"\\Roaming";
    env.environmentVariable = [appData](const wchar_t* name) {
      return std::wstring(name) == L"APPDATA" ? appData : std::wstring();
    };
    return env;
  }

  std::wstring root_;
};

TEST_F(ProfileWrites, EveryWriterActsAsTheDesktopUser) {
  const std::wstring package = root_ + L"\\given.exe";
  test::WriteBytes(package, "a package given on the command line");
  // Records of this run wait in the staging file: nothing takes them.
  ::SetEnvironmentVariableW(L"LUMAVOX_ANALYTICS_URL", L"http://127.0.0.1:1/sa?project=pc");
  const struct {
    const char* name;
    std::function<void()> act;
    std::vector<std::wstring> writers;
  } cases[] = {
      {"the -log= file",
       [&] {
         EXPECT_TRUE(Utils::OpenLogFile(root_ + L"\\install.log", Utils::LogFileMode::kAppend));
         Utils::CloseLogFile();
       },
       {L"log file"}},
      {"ZeltoData and ZTAnalytics.ini",
       [&] {
         ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\installed").c_str(), nullptr));
         EXPECT_TRUE(InstallRecords(Environment()).WriteSettings(root_ + L"\\installed").ok());
       },
       {L"ZeltoData", L"ZTAnalytics.ini"}},
      {"the package given",
       [&] {
         EventRecorder recorder;
         const std::unique_ptr<CDownloader> offline =
             CreateOfflinePackage(recorder.Callback(), package, root_ + L"\\copy.exe", "", Utils::PublisherPolicy());
         offline->Start();
         // Refused after the copy (no digest given): read all the same.
         EXPECT_EQ(recorder.WaitForAny({1003, 1004}, 30s), 1004);
       },
       {L"package given"}},
      {"the analytics tracker's files",
       [&] {
         CInstallConfig config;
         config.IsEnableAppAnalytics = true;
         const CAnalyticsSession analytics(config);
         ReportTask(L"profile writes", 0, L"", {});
       },
       {L"analytics data folder", L"analytics identity read", L"analytics application record", L"analytics log",
        L"analytics staging read", L"analytics staging", L"analytics identity"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    c.act();
    std::vector<std::wstring> acted;
    for (const Watch::Seen& seen : watch.Take()) {
      SCOPED_TRACE(Utils::WideToNarrow(seen.what, CP_UTF8));
      if (std::find(acted.begin(), acted.end(), seen.what) == acted.end()) acted.push_back(seen.what);
      EXPECT_EQ(seen.access, Utils::UserAccess::kImpersonating);
      EXPECT_EQ(seen.threadElevation, 0) << "not acting as the desktop user";
    }
    for (const std::wstring& writer : c.writers)
      EXPECT_NE(std::find(acted.begin(), acted.end(), writer), acted.end()) << Utils::WideToNarrow(writer, CP_UTF8);
    // Each scope gave the thread its own token back.
    EXPECT_EQ(ThreadElevation(), -1);
  }
  ::SetEnvironmentVariableW(L"LUMAVOX_ANALYTICS_URL", nullptr);
}

// A scope inside another leaves the outer one acting when it ends.
TEST_F(ProfileWrites, ScopesNestAndEachRestoresTheTokenBefore) {
  ASSERT_EQ(ThreadElevation(), -1);
  {
    const Utils::CDesktopUserScope outer(L"outer");
    EXPECT_EQ(outer.Access(), Utils::UserAccess::kImpersonating);
    EXPECT_EQ(ThreadElevation(), 0);
    {
      const Utils::CDesktopUserScope inner(L"inner");
      EXPECT_TRUE(inner.Proceed());
      EXPECT_EQ(ThreadElevation(), 0);
    }
    EXPECT_EQ(ThreadElevation(), 0);
  }
  EXPECT_EQ(ThreadElevation(), -1);
}

}  // namespace
