// A download speaks http and https only: a server that redirects it to a
// file on this machine or to another protocol is refused by every
// downloader at once, with a notice, and nothing of it stays on disk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "download/download_util.h"
#include "download/downloader.h"
#include "download_test_support.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 120000;
const int32_t kTypes[] = {1, 2, 3};  // CCurlDownloader, CWinDownloader, CMTCurlDownloader

std::vector<Event> Download(int32_t type, const std::wstring& url, const std::wstring& save) {
  EventLog log;
  {
    std::unique_ptr<CDownloader> downloader = CreateDownloader(type, log.Callback(), url, save);
    downloader->Start();
    EXPECT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs)) << type;
  }
  return log.Events();
}

TEST(Protocols, RedirectOutOfHttpIsRefused) {
  // The server's copy behind the file: redirect carries the right digest in
  // its path: followed, it would download and pass the digest check.
  const struct {
    const char* name;
    std::string opts;
  } cases[] = {
      {"to_file", "to=file,size=1300000,seed=4"},
      {"to_file_first_answer", "to=file,hops=0,size=1300000,seed=4"},
      {"to_ftp", "to=ftp,size=1300000,seed=4"},
  };
  for (const auto& c : cases) {
    for (int32_t type : kTypes) {
      const std::string id = std::string(c.name) + "_" + std::to_string(type);
      SCOPED_TRACE(id);
      TempDir dir;
      const std::vector<Event> events = Download(type, WUrl("id=" + id + "," + c.opts), dir.File(L"package.exe"));
      EXPECT_EQ(Codes(events), "1001 1006 1004") << Describe(events);
      const Event* notice = Last(events, InstallEventCode::DL_CODE_NOTICE);
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->text, Download::kProtocolRefusedText);
      EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{}) << "nothing of the download stays";
      for (const Request& r : ServerLog(id)) {
        EXPECT_EQ(r.path.find("/files/"), std::string::npos) << r.method << " " << r.path;
      }
    }
  }
}

// A configured URL of another protocol is refused the same way; a file:///
// URL is the one exception, and only as the configured URL.
TEST(Protocols, ConfiguredUrlOfAnotherProtocolIsRefused) {
  for (int32_t type : {1, 3}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const std::wstring ftp = L"ftp://127.0.0.1:" + std::to_wstring(HttpPort()) + L"/files/x/package.exe";
    const std::vector<Event> refused = Download(type, ftp, dir.File(L"package.exe"));
    EXPECT_EQ(Codes(refused), "1001 1006 1004") << Describe(refused);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{});
  }
  TempDir dir;
  const std::string body = Body(1200000, 5);
  ASSERT_TRUE(WriteFileBytes(dir.File(L"source.exe"), body));
  const std::vector<Event> local = Download(1, FileUrl(dir.File(L"source.exe")), dir.File(L"package.exe"));
  EXPECT_EQ(Codes(local), "1001 1006 1003") << Describe(local);  // no digest in a file name
  std::string data;
  EXPECT_TRUE(ReadFileBytes(dir.File(L"package.exe"), data));
  EXPECT_EQ(Difference(data, body), "");
}

}  // namespace
