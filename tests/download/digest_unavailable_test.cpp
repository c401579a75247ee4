// The curl downloaders in a process where MD5 cannot be computed: the test
// runs with Wine's cryptographic provider (rsaenh) switched off, so every
// digest fails to come out. A package whose digest cannot be computed was
// not checked and must never be handed over as if it had been.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download_test_support.h"
#include "utils/digest.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 90000;

struct Checker {
  const char* name;
  std::function<std::unique_ptr<CDownloader>(EventLog&, const std::wstring&, const std::wstring&)> make;
  std::wstring mismatch;  // the notice of a digest that does not match
};

TEST(UncomputableDigest, IsAMismatchNeverAPackage) {
  ASSERT_FALSE(Utils::Md5Hasher().Ok()) << "run with the cryptographic provider switched off";
  const std::vector<Checker> checkers = {
      {"curl",
       [](EventLog& log, const std::wstring& url, const std::wstring& save) {
         return std::unique_ptr<CDownloader>(new CCurlDownloader(log.Callback(), url, save));
       },
       L"curl文件md5校验失败"},
      {"mt",
       [](EventLog& log, const std::wstring& url, const std::wstring& save) {
         return std::unique_ptr<CDownloader>(new CMTCurlDownloader(log.Callback(), url, save));
       },
       L"mtcurl文件md5校验失败"},
  };
  for (const Checker& c : checkers) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring save = dir.File(L"package.exe");
    EventLog log;
    {
      // A sound package with its right digest in the final URL.
      std::unique_ptr<CDownloader> downloader =
          c.make(log, WUrl("id=nodigest_" + std::string(c.name) + ",size=2097152,seed=7"), save);
      for (size_t run = 1; run <= 3; ++run) {
        downloader->Start();
        ASSERT_TRUE(log.WaitForRunEnds(run, kRunTimeoutMs)) << Describe(log.Events());
        if (log.Events().back().code != InstallEventCode::DL_CODE_RETRY) break;
      }
      EXPECT_EQ(downloader->TakePackage(), nullptr);
    }
    const std::vector<Event> events = log.Events();
    EXPECT_EQ(Codes(RunEvents(events, 0)), "1001 1006 1005") << Describe(events);
    EXPECT_EQ(Codes(RunEvents(events, 1)), "1001 1006 1004") << Describe(events);
    const Event* notice = Last(events, InstallEventCode::DL_CODE_NOTICE);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text, c.mismatch);
  }
}

}  // namespace
