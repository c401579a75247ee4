// With a publisher named, only programs signed by it start: the package after
// its download and the old version's uninstaller copy, through the real
// pipeline, downloaders, local server and programs signed at build time by
// the test publisher and others. Also the SHA-256 digest of the final URL,
// and that without a publisher nothing changes.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "config/install_config.h"
#include "install/download_installer.h"
#include "install/event_recorder.h"
#include "install/install_environment.h"
#include "install/paths.h"
#include "install/signed_programs.h"
#include "install/test_support.h"
#include "utils/text.h"

namespace {

using E = RecordedEvent;
using namespace std::chrono_literals;

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

using test::kTestPublisher;
using test::SignedChild;
using test::ThumbprintOf;

std::wstring Port() {
  const char* port = std::getenv("LUMAVOX_HTTP_PORT");
  return Utils::NarrowToWide(port ? port : "0", 65001);
}

// The signed test child of that state, served through the redirect chain
// (the wrapper serves each as a file of the same name).
std::wstring PackageUrl(const std::wstring& state, const std::wstring& opts = L"") {
  return L"http://127.0.0.1:" + Port() + L"/dl/file=" + state + (opts.empty() ? L"" : L"," + opts) + L"/software/206";
}

bool Has(const std::vector<int32_t>& codes, int32_t code) {
  for (int32_t c : codes)
    if (c == code) return true;
  return false;
}

const E* Find(const std::vector<E>& events, int32_t code) {
  for (const E& e : events)
    if (e.code == code) return &e;
  return nullptr;
}

class Publisher : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::FreshFolder(L"publisher");
    folder_ = root_ + L"\\app";
    marker_ = root_ + L"\\ran.txt";
    // Whom the build names does not matter here: each test names its own.
    config_.PublisherName.clear();
    config_.PublisherThumbprints.clear();
    config_.DownloadType = 1;
  }

  // One whole job; the started program (package or uninstaller) writes the
  // marker. Ends at the package's verdict or at the job's failure.
  std::vector<E> Run(const std::wstring& url, const std::wstring& oldUninstaller = L"") {
    ::DeleteFileW(marker_.c_str());
    EventRecorder recorder;
    {
      test::ChildScript script(L"cmdline:" + marker_ + L"\n");
      CDownloadInstaller installer(recorder.Callback(), config_);
      InstallJob job;
      job.url = url;
      job.oldUninstallerPath = oldUninstaller;
      job.oldInstallDir = InstallPaths::ParentFolder(oldUninstaller);
      job.installDir = folder_;
      job.desktopShortcut = job.quickLaunchShortcut = job.userIsAdmin = false;
      installer.SetInstallJob(job);
      installer.Start();
      package_ = installer.PackagePath();
      recorder.WaitForAny({2003, 2004, 1004, 5004, 5005}, 120s);
    }
    return recorder.Events();
  }

  bool Ran() const { return test::Exists(marker_); }
  // Where the last job's package went: its run folder, gone with it.
  std::wstring Package() const { return package_; }

  CInstallConfig config_;
  std::wstring root_, folder_, marker_, package_;
};

struct SignedCase {
  const wchar_t* state;
  bool runs;
};

// The states the check tells apart, for a publisher named by its name.
const SignedCase kByName[] = {
    {L"publisher", true}, {L"unsigned", false}, {L"altered", false},
    {L"foreign", false},  {L"rogue", false},    {L"expired", false},
};

TEST_F(Publisher, PackageRunsOnlyWhenSignedByTheNamedPublisher) {
  config_.PublisherName = kTestPublisher;
  for (const SignedCase& c : kByName) {
    SCOPED_TRACE(Utils::WideToNarrow(c.state, 65001));
    const std::vector<E> events = Run(PackageUrl(c.state));
    std::vector<int32_t> codes;
    for (const E& e : events) codes.push_back(e.code);
    if (c.runs) {
      EXPECT_TRUE(Has(codes, 1003) && Has(codes, 2001) && Has(codes, 2003)) << ::testing::PrintToString(events);
      EXPECT_TRUE(Ran());
      continue;
    }
    EXPECT_FALSE(Ran());
    EXPECT_FALSE(Has(codes, 1003) || Has(codes, 2001)) << ::testing::PrintToString(events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (E{1004, 0, L"LibCurl"}));
    const E* notice = Find(events, 1006);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text.rfind(L"签名校验失败", 0), 0u) << Utils::WideToNarrow(notice->text, 65001);
    // The notice is the analytics reason; the window shows a network failure.
    EXPECT_NE(notice->text.find(L"publisher check"), std::wstring::npos) << Utils::WideToNarrow(notice->text, 65001);
    EXPECT_FALSE(test::Exists(Package()));
  }
}

TEST_F(Publisher, EveryDownloaderChecksThePackage) {
  config_.PublisherName = kTestPublisher;
  for (int32_t type : {2, 3}) {
    config_.DownloadType = type;
    for (const SignedCase& c : {SignedCase{L"publisher", true}, SignedCase{L"foreign", false}}) {
      SCOPED_TRACE(std::to_string(type) + " " + Utils::WideToNarrow(c.state, 65001));
      const std::vector<E> events = Run(PackageUrl(c.state));
      EXPECT_EQ(Ran(), c.runs) << ::testing::PrintToString(events);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().code, c.runs ? 2003 : 1004) << ::testing::PrintToString(events);
      if (!c.runs) {
        EXPECT_NE(Find(events, 1006), nullptr);
        EXPECT_FALSE(test::Exists(Package()));
      }
    }
  }
}

TEST_F(Publisher, ThumbprintListLetsTheSecondCertificateRun) {
  config_.PublisherThumbprints = {ThumbprintOf(L"publisher"), ThumbprintOf(L"renewed")};
  ASSERT_EQ(config_.PublisherThumbprints[1].size(), 64u);
  Run(PackageUrl(L"renewed"));
  EXPECT_TRUE(Ran());
  Run(PackageUrl(L"foreign"));
  EXPECT_FALSE(Ran());
}

TEST_F(Publisher, OldUninstallerRunsOnlyWhenSignedByTheNamedPublisher) {
  config_.PublisherName = kTestPublisher;
  for (const SignedCase& c : kByName) {
    SCOPED_TRACE(Utils::WideToNarrow(c.state, 65001));
    const std::wstring old = root_ + L"\\old\\uninst.ep";
    ::CreateDirectoryW((root_ + L"\\old").c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW(SignedChild(c.state).c_str(), old.c_str(), FALSE));
    // The package is never fetched: the server has no such file.
    const std::vector<E> events = Run(PackageUrl(L"none"), old);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Ran(), c.runs);
    if (c.runs) {
      EXPECT_EQ(events.front(), (E{5002, 0, L""}));
      EXPECT_NE(Find(events, 5003), nullptr) << ::testing::PrintToString(events);
    } else {
      ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
      EXPECT_EQ(events[0].code, 5004);
      EXPECT_EQ(events[0].value, 2);
      EXPECT_EQ(events[0].text.rfind(L"签名校验失败", 0), 0u) << Utils::WideToNarrow(events[0].text, 65001);
    }
  }
  // A renewal named by thumbprints runs, the old certificate alone does not.
  config_.PublisherName.clear();
  config_.PublisherThumbprints = {ThumbprintOf(L"foreign"), ThumbprintOf(L"renewed")};
  const std::wstring old = root_ + L"\\old\\uninst.ep";
  for (const SignedCase& c : {SignedCase{L"renewed", true}, SignedCase{L"publisher", false}}) {
    ASSERT_TRUE(::CopyFileW(SignedChild(c.state).c_str(), old.c_str(), FALSE));
    Run(PackageUrl(L"none"), old);
    EXPECT_EQ(Ran(), c.runs) << Utils::WideToNarrow(c.state, 65001);
  }
}

TEST_F(Publisher, NoPublisherNamedChangesNothing) {
  // Unsigned and foreign programs run as they always did.
  for (const wchar_t* state : {L"unsigned", L"foreign"}) {
    const std::vector<E> events = Run(PackageUrl(state));
    EXPECT_TRUE(Ran()) << ::testing::PrintToString(events);
    EXPECT_EQ(Find(events, 1006), nullptr) << ::testing::PrintToString(events);
  }
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(SignedChild(L"unsigned").c_str(), old.c_str(), FALSE));
  const std::vector<E> events = Run(PackageUrl(L"none"), old);
  EXPECT_TRUE(Ran());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (E{5002, 0, L""}));
}

TEST_F(Publisher, Sha256InTheFinalUrlIsChecked) {
  for (int32_t type : {1, 3}) {
    config_.DownloadType = type;
    SCOPED_TRACE(type);
    // Right: no notice, the package runs.
    std::vector<E> events = Run(PackageUrl(L"unsigned", L"digest=sha256"));
    EXPECT_TRUE(Ran());
    EXPECT_EQ(Find(events, 1006), nullptr) << ::testing::PrintToString(events);
    // Wrong: the digest notice, one retry, then failure; nothing runs.
    events = Run(PackageUrl(L"unsigned", L"digest=sha256wrong"));
    EXPECT_FALSE(Ran());
    std::vector<int32_t> ends;
    for (const E& e : events)
      if (e.code == 1005 || e.code == 1004 || e.code == 1006 || e.code == 1003) ends.push_back(e.code);
    EXPECT_EQ(ends, (std::vector<int32_t>{1006, 1005, 1006, 1004})) << ::testing::PrintToString(events);
    EXPECT_FALSE(test::Exists(Package()));
  }
}

}  // namespace
