// CBindCallback, CWinDownloader against the local package server, and the
// choice of downloader by type.
#include <gtest/gtest.h>

// winsock2.h ahead of windows.h, as the download headers need it.
#include <winsock2.h>

#include <shlobj.h>
#include <wininet.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/bind_callback.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "download_test_support.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 90000;
// Bounds short enough for tables that wait them out many times.
constexpr Net::Patience kQuickPatience{3000, 2000};
const wchar_t kService[] = L"URLDownloadToFile";

// Builds the server options for one case: the id gets the prefix win_, so the server log is later
// read under "win_" plus the name, and the seed follows from the size. For example, size 300000
// gives 300000 % 83 = 38 and seed 45, and a non-empty extra is appended after a comma.
std::string Opts(const std::string& id, int64_t size, const std::string& extra = "") {
  return "id=win_" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(size % 83 + 7) +
         (extra.empty() ? "" : "," + extra);
}

// Must derive the seed exactly as Opts does, or the expected body would differ from what the
// server sent for the same size.
std::string BodyOf(int64_t size) { return Body(size, size % 83 + 7); }

// Goes through int32_t first so that a failure HRESULT, whose top bit is set, becomes a negative
// double rather than a large positive one. For example, 0x80190194 becomes -2145844844, the value
// the events carry.
double AsValue(HRESULT hr) { return static_cast<double>(static_cast<int32_t>(hr)); }

// The bytes of the files in the folder tree, the cache's own index left out.
int64_t TreeBytes(const std::wstring& folder) {
  // Sums the file sizes under a folder, descending into every subfolder, with one recursive call
  // per directory entry other than . and ..
  int64_t bytes = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A folder that cannot be listed counts as 0 bytes rather than failing the test.
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      bytes += TreeBytes(folder + L"\\" + name);
    } else if (name != L"index.dat") {
      // The size comes in two 32-bit halves, so the high half is shifted up 32 bits before the low
      // half is or-ed in. For example, high 1 and low 5 give 4294967301 bytes.
      bytes += (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return bytes;
}

// What the system's URL service keeps in its cache: the entries whose URL
// holds id, and the bytes of all its files.
struct CacheState {
  int entries = 0;
  int64_t bytes = 0;
};

// Fills in the two measures separately: bytes walks the cache folder on disk, and entries walks
// the URL cache index. A failure of either leaves its field at 0.
CacheState CacheOf(const std::string& id) {
  CacheState state;
  wchar_t folder[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, SHGFP_TYPE_CURRENT, folder)))
    state.bytes = TreeBytes(folder);
  // Widens the id byte by byte, which only works for ASCII ids like the ones Opts builds.
  const std::wstring wid(id.begin(), id.end());
  std::vector<char> buffer(64 * 1024);
  // The size is both input (buffer capacity) and output (bytes used), so it is reset before every
  // FindNextUrlCacheEntryW call.
  DWORD size = static_cast<DWORD>(buffer.size());
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  HANDLE search = ::FindFirstUrlCacheEntryW(nullptr, entry, &size);
  // No cache entries at all ends the search with the byte count already taken.
  if (!search) return state;
  do {
    // An empty id matches every URL, since find of an empty string returns 0. Callers pass "" only
    // to read the byte total.
    if (entry->lpszSourceUrlName && std::wstring(entry->lpszSourceUrlName).find(wid) != std::wstring::npos)
      ++state.entries;
    size = static_cast<DWORD>(buffer.size());
  } while (::FindNextUrlCacheEntryW(search, entry, &size));
  ::FindCloseUrlCache(search);
  return state;
}

// Drops the cache entries whose URL holds id: a prefix used by an older build
// may still keep copies of earlier runs under the same URLs.
void ForgetCacheEntries(const std::string& id) {
  // Uses the same widening and substring match as CacheOf, so what it removes is exactly what
  // CacheOf would count.
  const std::wstring wid(id.begin(), id.end());
  // The matching URLs are only collected during the search. Deletion happens after the search
  // handle is closed, so the enumeration never sees entries vanish under it.
  std::vector<std::wstring> urls;
  std::vector<char> buffer(64 * 1024);
  DWORD size = static_cast<DWORD>(buffer.size());
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  HANDLE search = ::FindFirstUrlCacheEntryW(nullptr, entry, &size);
  if (!search) return;
  do {
    if (entry->lpszSourceUrlName && std::wstring(entry->lpszSourceUrlName).find(wid) != std::wstring::npos)
      urls.emplace_back(entry->lpszSourceUrlName);
    size = static_cast<DWORD>(buffer.size());
  } while (::FindNextUrlCacheEntryW(search, entry, &size));
  ::FindCloseUrlCache(search);
  for (const std::wstring& url : urls) ::DeleteUrlCacheEntryW(url.c_str());
}

// ---- CBindCallback -------------------------------------------------------------

struct ProgressCase {
  // Bytes done so far, as handed to OnProgress.
  ULONG progress;
  // The total as handed to OnProgress. A zero total gives no report.
  ULONG maximum;
  // Calls Abort before OnProgress, which must then answer E_ABORT and report nothing.
  bool aborted;
  HRESULT result;
  // The progress values expected in the log, in order. Each one is progress divided by maximum,
  // such as 5 of 10 giving 0.5.
  std::vector<double> reported;
};

class BindCallbackProgress : public ::testing::TestWithParam<ProgressCase> {};

// Feeds one OnProgress call and compares its return value and every progress event it logged.
TEST_P(BindCallbackProgress, ReportsTheFraction) {
  const ProgressCase& c = GetParam();
  EventLog log;
  CBindCallback callback;
  callback.SetCallback(log.Callback());
  if (c.aborted) callback.Abort();
  EXPECT_EQ(callback.OnProgress(c.progress, c.maximum, BINDSTATUS_DOWNLOADINGDATA, L"x"), c.result);
  const std::vector<Event> events = log.Events();
  ASSERT_EQ(events.size(), c.reported.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].code, InstallEventCode::DL_CODE_PROGRESS);
    EXPECT_EQ(events[i].value, c.reported[i]);
    EXPECT_EQ(events[i].text, L"");
  }
}

// The 4000000000 case exceeds INT32_MAX, so it checks that the fraction is computed without a
// signed overflow and still comes out as exactly 1.0.
INSTANTIATE_TEST_SUITE_P(Values, BindCallbackProgress,
                         ::testing::Values(ProgressCase{5, 10, false, S_OK, {0.5}}, ProgressCase{0, 0, false, S_OK, {}},
                                           ProgressCase{7, 0, false, S_OK, {}},
                                           ProgressCase{4000000000u, 4000000000u, false, S_OK, {1.0}},
                                           ProgressCase{5, 10, true, E_ABORT, {}}));

TEST(BindCallback, AnswersForItsInterfacesOnly) {
  CBindCallback callback;
  // These four interface IDs must each be answered with S_OK and a non-null pointer.
  const IID* mine[] = {&IID_IUnknown, &IID_IBindStatusCallback, &IID_IBindStatusCallbackEx, &IID_IHttpNegotiate};
  for (const IID* iid : mine) {
    void* object = nullptr;
    EXPECT_EQ(callback.QueryInterface(*iid, &object), S_OK);
    EXPECT_NE(object, nullptr);
  }
  const IID* others[] = {&IID_IServiceProvider, &IID_IHttpSecurity, &IID_IWindowForBindingUI};
  for (const IID* iid : others) {
    // Seeded with a non-null value so the check can see QueryInterface clear the out pointer when
    // it refuses.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback.QueryInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  // The callback lives on the stack, and both counts answer 0. Release is therefore not what ends
  // its life.
  EXPECT_EQ(callback.AddRef(), 0u);
  EXPECT_EQ(callback.Release(), 0u);
}

// UTF-8, the server's package and no cache copy of it; the flags the
// service asked for stay.
TEST(BindCallback, AsksForUtf8AndNoCacheCopy) {
  CBindCallback callback;
  BINDINFO info = {};
  info.cbSize = sizeof(info);
  // A flag the service already set must survive GetBindInfo, which only adds its own flags to it.
  DWORD flags = BINDF_ASYNCHRONOUS;
  EXPECT_EQ(callback.GetBindInfo(&flags, &info), S_OK);
  EXPECT_EQ(info.dwCodePage, 65001u);
  EXPECT_EQ(flags, static_cast<DWORD>(BINDF_ASYNCHRONOUS | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE |
                                      BINDF_PRAGMA_NO_CACHE));
  // Null arguments are tolerated and still answer S_OK.
  EXPECT_EQ(callback.GetBindInfo(nullptr, nullptr), S_OK);
}

struct AnswerCase {
  const char* name;
  // When nonzero, OnResponse is called with this status and these headers before CheckAnswer runs.
  DWORD status;  // 0: no HTTP answer seen
  const wchar_t* headers;
  // How many bytes are written to the file that CheckAnswer then judges against the announced
  // length.
  int64_t fileSize;
  HRESULT result;
  // A success whose length nothing announces is refused as it arrives.
  bool refused = false;
};

class BindCallbackAnswer : public ::testing::TestWithParam<AnswerCase> {};

// BeginAttempt must come first, because OnResponse and CheckAnswer judge the attempt it opens.
TEST_P(BindCallbackAnswer, TellsAPackageFromAnErrorOrACutBody) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  const std::wstring file = dir.File(L"package.exe");
  ASSERT_TRUE(WriteFileBytes(file, std::string(static_cast<size_t>(c.fileSize), 'p')));
  CBindCallback callback;
  callback.BeginAttempt(L"http://127.0.0.1/");
  if (c.status) {
    // Seeded with a non-null value so the check can see OnResponse clear the extra headers it is
    // given back.
    LPWSTR extra = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(callback.OnResponse(c.status, c.headers, L"", &extra), c.refused ? E_ABORT : S_OK);
    EXPECT_EQ(extra, nullptr);
  }
  // Only a success without a length stops the callback, recorded as kNoLength. Every other answer
  // leaves it at kNone.
  EXPECT_EQ(callback.Stopped(), c.refused ? CBindCallback::Stop::kNoLength : CBindCallback::Stop::kNone);
  EXPECT_EQ(callback.CheckAnswer(file), c.result);
}

// The cut_short case writes its header in lower case with two spaces after the colon, so the
// length must still be found then. The decoded_body case shows that a gzip answer is not held to
// its announced length: a 30-byte file passes against a length of 10.
INSTANTIATE_TEST_SUITE_P(
    Answers, BindCallbackAnswer,
    ::testing::Values(
        AnswerCase{"no_http", 0, L"", 10, S_OK},
        AnswerCase{"ok_with_length", 200, L"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 10, S_OK},
        AnswerCase{"ok_without_length", 200, L"HTTP/1.1 200 OK\r\n\r\n", 10, S_OK, true},
        AnswerCase{"chunked", 200, L"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 10, S_OK, true},
        AnswerCase{"cut_short", 200, L"HTTP/1.1 200 OK\r\ncontent-length:  10\r\n\r\n", 9, INET_E_DOWNLOAD_FAILURE},
        AnswerCase{"too_long", 200, L"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 11, INET_E_DOWNLOAD_FAILURE},
        AnswerCase{"decoded_body", 200, L"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n", 30,
                   S_OK},
        AnswerCase{"not_found", 404, L"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n", 10,
                   static_cast<HRESULT>(0x80190194)},
        AnswerCase{"server_error", 500, L"HTTP/1.1 500 Oops\r\n\r\n", 10, static_cast<HRESULT>(0x801901F4)}),
    [](const ::testing::TestParamInfo<AnswerCase>& tested) { return std::string(tested.param.name); });

// ---- downloader choice ---------------------------------------------------------

enum class Kind { Curl, Win, Segmented };

// Each pair holds the type passed to CreateDownloader and the class the made object must be. Types
// 0, 1, 4 and -5 all fall to curl.
class DownloaderChoice : public ::testing::TestWithParam<std::pair<int32_t, Kind>> {};

TEST_P(DownloaderChoice, ByType) {
  TempDir dir;
  // Port 1 is never contacted, because the downloader is made but never started.
  std::unique_ptr<CDownloader> downloader =
      CreateDownloader(GetParam().first, nullptr, L"http://127.0.0.1:1/", dir.File(L"p.exe"));
  ASSERT_NE(downloader, nullptr);
  switch (GetParam().second) {
    case Kind::Curl:
      EXPECT_NE(dynamic_cast<CCurlDownloader*>(downloader.get()), nullptr);
      break;
    case Kind::Win:
      EXPECT_NE(dynamic_cast<CWinDownloader*>(downloader.get()), nullptr);
      break;
    case Kind::Segmented:
      EXPECT_NE(dynamic_cast<CMTCurlDownloader*>(downloader.get()), nullptr);
      break;
  }
  // Destroyed through the base without ever starting: nothing hangs.
}

INSTANTIATE_TEST_SUITE_P(Types, DownloaderChoice,
                         ::testing::Values(std::make_pair(0, Kind::Curl), std::make_pair(1, Kind::Curl),
                                           std::make_pair(4, Kind::Curl), std::make_pair(-5, Kind::Curl),
                                           std::make_pair(2, Kind::Win), std::make_pair(3, Kind::Segmented)));

// What the creator decides reaches the downloader it makes: the listener
// for failed size queries, and whether libcurl is usable.
TEST(DownloaderSettings, ReachTheDownloaderMade) {
  TempDir dir;
  // The listener may be called from the downloader's own thread, so every access to statuses goes
  // through this mutex.
  std::mutex mutex;
  std::vector<long> statuses;
  DownloadSettings settings;
  settings.sizeQueryFailed = [&](long status) {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(status);
  };
  {
    EventLog log;
    // Inside a block so that the downloader is destroyed before statuses is read, leaving no
    // thread behind that could still append to it.
    std::unique_ptr<CDownloader> downloader =
        CreateDownloader(1, log.Callback(), L"http://127.0.0.1:1/dl/x/software/206", dir.File(L"p.exe"), settings);
    downloader->Start();
    // 1004 ends the run, because a refused connection cannot succeed.
    ASSERT_TRUE(log.WaitFor(1004, kRunTimeoutMs));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(statuses.empty());
    for (long status : statuses) EXPECT_EQ(status, 0) << "no HTTP status from a refused connection";
  }

  // With curl marked unusable, type 3 must fail at once. The server log stays empty, since no
  // request was sent.
  settings.curlReady = false;
  EventLog log;
  std::unique_ptr<CDownloader> downloader =
      CreateDownloader(3, log.Callback(), WUrl(Opts("settings_curl_not_ready", 1048576)), dir.File(L"p.exe"), settings);
  downloader->Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1004");
  EXPECT_TRUE(ServerLog("win_settings_curl_not_ready").empty());
}

// ---- CWinDownloader ------------------------------------------------------------

struct WinCase {
  const char* name;
  int64_t size;
  std::string extra;
  std::string tail;  // path after /dl/<opts>/
  std::string codes;
  // The value of the last event: 0 for a success, otherwise the failure HRESULT as AsValue renders
  // it.
  double endValue;
  int gets;
  // The least gap in ms between consecutive GETs. 0 skips the check.
  double minPauseMs;
  const wchar_t* notice = nullptr;  // the 1006 before a 1004
  // The least wall time a failed run must take. Cases that fail after a single attempt set it to
  // 0.
  ULONGLONG minMs = 2900;           // of a failure: three attempts, three pauses
  int64_t expectedLength = 0;       // as a downloader before it learnt
};

class WinDownloaderCases : public ::testing::TestWithParam<WinCase> {};

TEST_P(WinDownloaderCases, EventsRequestsAndPackage) {
  const WinCase& c = GetParam();
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  // The trailing comma ends the id where Opts puts the next option, so stalled_once never matches
  // stalled_before_headers_once. Old entries are dropped first so the later count of 0 measures
  // this run alone.
  ForgetCacheEntries("id=win_" + std::string(c.name) + ",");
  ASSERT_EQ(CacheOf("id=win_" + std::string(c.name) + ",").entries, 0);
  // Taken before the run, so the check afterwards can show the cache folder did not grow by the
  // body.
  const int64_t cachedBefore = CacheOf("").bytes;
  const ULONGLONG begin = ::GetTickCount64();
  {
    // The downloader's scope ends before the events and the cache are inspected, so its destructor
    // has run by then.
    CWinDownloader downloader(log.Callback(), WUrl(Opts(c.name, c.size, c.extra), c.tail), save, false,
                              c.expectedLength);
    downloader.SetPatience(kQuickPatience);
    downloader.Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  }
  const std::vector<Event> events = log.Events();
  EXPECT_EQ(Codes(events), c.codes) << Describe(events);
  EXPECT_EQ(events.front().value, 1.0);
  EXPECT_EQ(events.front().text, L"");
  EXPECT_EQ(ProgressFault(events), "");
  // Compared exactly, because both values come from the same conversion.
  EXPECT_EQ(events.back().value, c.endValue);
  EXPECT_EQ(events.back().text, kService);

  // Nothing of the body stays in the service's cache, whatever the outcome:
  // neither an entry nor a file.
  const CacheState cached = CacheOf("id=win_" + std::string(c.name) + ",");
  EXPECT_EQ(cached.entries, 0);
  EXPECT_LE(cached.bytes, cachedBefore);

  const std::vector<Request> gets = Gets(ServerLog("win_" + std::string(c.name)));
  EXPECT_EQ(static_cast<int>(gets.size()), c.gets);
  // Every pause between retries is checked, not only the first one.
  for (size_t i = 1; i < gets.size() && c.minPauseMs > 0; ++i) EXPECT_GE(gets[i].ms - gets[i - 1].ms, c.minPauseMs);

  if (events.back().code == InstallEventCode::DOWNLOAD_SUCCESS) {
    EXPECT_GE(ProgressCount(events), 1u);
    std::string data;
    ASSERT_TRUE(ReadFileBytes(save, data));
    EXPECT_EQ(Difference(data, BodyOf(c.size)), "");
  } else {
    // A failure must have taken its retries and pauses. A shorter run means attempts were skipped.
    EXPECT_GE(::GetTickCount64() - begin, c.minMs);
    // Last may return null when no notice was logged, so the expected text is then empty.
    EXPECT_EQ(Last(events, InstallEventCode::DL_CODE_NOTICE) ? Last(events, InstallEventCode::DL_CODE_NOTICE)->text
                                                             : std::wstring(),
              c.notice ? c.notice : L"");
    EXPECT_FALSE(Exists(save)) << "an error page or a cut body is not left as the package";
  }
}

// The HRESULT that the not_found case expects for a 404 answer, as a double via AsValue.
const double kHttp404 = AsValue(static_cast<HRESULT>(0x80190194));
const double kHttp500 = AsValue(static_cast<HRESULT>(0x801901F4));

// In stalled_once, each pause must exceed the silence bound plus 900 ms. In
// stalled_before_headers_once it must exceed the first-byte bound plus 900 ms. The slow_first_byte
// and one_silence cases stay within their bounds, so they expect one GET.
INSTANTIATE_TEST_SUITE_P(
    Server, WinDownloaderCases,
    ::testing::Values(WinCase{"through_redirects", 300000, "", "software/206", "1001 1003", 0.0, 1, 0},
                      WinCase{"server_error", 300000, "then=s500", "software/206", "1001 1004", kHttp500, 3, 950},
                      WinCase{"not_found", 300000, "then=s404", "pkg/x.exe", "1001 1004", kHttp404, 3, 950},
                      // The service calls a cut body a success; it is not the package.
                      WinCase{"cut_once", 300000, "get=drop1000", "pkg/x.exe", "1001 1003", 0.0, 2, 950},
                      WinCase{"cut_always", 300000, "then=drop1000", "pkg/x.exe", "1001 1004",
                              AsValue(INET_E_DOWNLOAD_FAILURE), 3, 950},
                      // A stall is stopped once its request has shown no sign of life
                      // for its bound: the silence after body bytes, the first-byte wait
                      // before them. Within them nothing is retried.
                      WinCase{"stalled_once", 300000, "get=stall1000", "pkg/x.exe", "1001 1003", 0.0, 2,
                              kQuickPatience.silenceMs + 900.0},
                      WinCase{"stalled_before_headers_once", 300000, "get=hang", "pkg/x.exe", "1001 1003", 0.0, 2,
                              kQuickPatience.firstByteMs + 900.0},
                      WinCase{"slow_first_byte", 300000, "get=wait1.5", "pkg/x.exe", "1001 1003", 0.0, 1, 0},
                      WinCase{"one_silence", 300000, "get=quiet100000.1", "pkg/x.exe", "1001 1003", 0.0, 1, 0},
                      // The service would follow a loop for ever; one attempt is enough to know.
                      WinCase{"redirect_loop", 300000, "loop=1", "software/206", "1001 1006 1004",
                              AsValue(INET_E_REDIRECT_FAILED), 0, 0, L"URLDownloadToFile重定向次数过多", 0},
                      // A chunked body (here without end) announces no length that could
                      // bound it: refused before it flows, at once for good. Wine's
                      // service may still read a fast body it was told to drop until
                      // the server ends it: here after 30 s, inside the run's time.
                      WinCase{"endless_chunked", 300000, "then=endless30", "pkg/x.exe", "1001 1006 1004",
                              AsValue(INET_E_DOWNLOAD_FAILURE), 1, 0, L"URLDownloadToFile文件长度未知", 0}),
    [](const ::testing::TestParamInfo<WinCase>& tested) { return std::string(tested.param.name); });

// Standing in for a curl downloader, the service checks the package
// against the digest its final URL carries; as configured, it does not.
TEST(WinDownloader, ChecksTheFinalUrlsDigestWhenAsked) {
  // Each case runs through CreateDownloader with type 2, carrying checkUrlDigest in the settings.
  // Any refusal must be a single GET, with no file and a last value of 0.
  const struct {
    const char* name;
    std::string extra;
    bool check;
    std::string codes;
    bool installed;
  } cases[] = {
      {"digest_good", "", true, "1001 1003", true},
      {"digest_wrong", "digest=wrong", true, "1001 1006 1004", false},
      {"body_corrupted", "get=flip200000", true, "1001 1006 1004", false},
      {"sha256_wrong", "digest=sha256wrong", true, "1001 1006 1004", false},
      {"digest_absent", "digest=none", true, "1001 1003", true},
      {"unchecked_as_configured", "digest=wrong", false, "1001 1003", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring save = dir.File(L"package.exe");
    EventLog log;
    DownloadSettings settings;
    settings.checkUrlDigest = c.check;
    std::unique_ptr<CDownloader> downloader = CreateDownloader(
        2, log.Callback(), WUrl(Opts(std::string("check_") + c.name, 300000, c.extra)), save, settings);
    // The checks below also cover digest_absent: a final URL without a digest is installed even
    // when checking is asked for.
    downloader->Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
    const std::vector<Event> events = log.Events();
    EXPECT_EQ(Codes(events), c.codes) << Describe(events);
    EXPECT_EQ(events.back().text, kService);
    EXPECT_EQ(downloader->PackageRefused(), !c.installed);
    if (c.installed) {
      // Only a package that was not refused can be taken.
      EXPECT_TRUE(downloader->TakePackage());
    } else {
      EXPECT_EQ(Last(events, InstallEventCode::DL_CODE_NOTICE)->text, L"URLDownloadToFile文件md5校验失败");
      EXPECT_EQ(events.back().value, 0.0);
      EXPECT_FALSE(Exists(save));
      // Refused at once: the same URL would serve the same bytes.
      EXPECT_EQ(Gets(ServerLog("win_check_" + std::string(c.name))).size(), 1u);
    }
  }
}

TEST(WinDownloader, RefusedConnectionFailsThreeTimes) {
  TempDir dir;
  EventLog log;
  // The time must be read before Start, so that the three attempts and their pauses all fall
  // inside the measured span.
  const ULONGLONG begin = ::GetTickCount64();
  CWinDownloader downloader(log.Callback(), L"http://127.0.0.1:1/software/206", dir.File(L"package.exe"));
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  // The same 2900 ms lower bound as the WinCase default, for three attempts with pauses between
  // them.
  EXPECT_GE(::GetTickCount64() - begin, 2900u);
  const std::vector<Event> events = log.Events();
  ASSERT_EQ(Codes(events), "1001 1004");
  EXPECT_LT(events.back().value, 0.0) << "the service's failure code";
  EXPECT_EQ(events.back().text, kService);
}

TEST(WinDownloader, SendsUrlEncoded) {
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  // The name holds a space and the UTF-8 bytes C3 BC, which the server must see as "+" and
  // "%C3%BC".
  CWinDownloader downloader(log.Callback(), Narrow2Wide(Url(Opts("encoded", 200000), "pkg/my pkg \xC3\xBC.exe")), save);
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1003");
  const std::vector<Request> gets = Gets(ServerLog("win_encoded"));
  ASSERT_EQ(gets.size(), 1u);
  const std::string path = gets[0].path;
  // Only the last path segment is compared, from its slash on, so the encoding of the options part
  // does not matter.
  EXPECT_EQ(path.substr(path.rfind('/')), "/my+pkg+%C3%BC.exe");
}

TEST(WinDownloader, FileUrlIsPassedUnchanged) {
  TempDir dir;
  // The space and the ü in the file name must reach the file without being encoded, or the copy
  // would not find its source.
  const std::wstring source = dir.File(L"source package \u00fc.bin");
  const std::string body = BodyOf(150000);
  ASSERT_TRUE(WriteFileBytes(source, body));
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  CWinDownloader downloader(log.Callback(), FileUrl(source), save);
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1003") << Describe(log.Events());
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, body), "");
}

TEST(WinDownloader, RunsOncePerDownloader) {
  TempDir dir;
  EventLog log;
  CWinDownloader downloader(log.Callback(), WUrl(Opts("runs_once", 200000)), dir.File(L"package.exe"));
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  // The count is taken after the first run ended, so anything the second Start logged would show
  // as a difference.
  const size_t count = log.Count();
  downloader.Start();
  ::Sleep(1000);
  EXPECT_EQ(log.Count(), count);
  EXPECT_EQ(Gets(ServerLog("win_runs_once")).size(), 1u);
}

}  // namespace
