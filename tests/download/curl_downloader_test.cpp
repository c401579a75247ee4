// CurlClient and CCurlDownloader against the local package server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/curl_client.h"
#include "download/curl_downloader.h"
#include "download/download_util.h"
#include "download_test_support.h"
#include "net/curl_easy.h"

using namespace dltest;
using Download::Failure;
using Download::Result;

namespace {

const Result kOk{};
const Result kNoPackage = Result::Of(Failure::kNoPackage);
Result Curl(CURLcode code) { return Result::Curl(code); }

constexpr DWORD kRunTimeoutMs = 90000;
// Bounds short enough for tables that wait them out many times.
constexpr Net::Patience kQuickPatience{2500, 2000};

std::string Opts(const std::string& id, int64_t size, const std::string& extra = "") {
  return "id=" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(size % 97 + 3) +
         (extra.empty() ? "" : "," + extra);
}

// ---- options ---------------------------------------------------------------------

// The first option curl refuses decides the result, unchanged, and nothing
// after it is set (OR-ing the codes would have made 43 | 48 = 59, a code
// that means something else entirely).
TEST(CurlOptions, TheFirstRefusalIsTheResult) {
  CCurlEasy easy;
  ASSERT_TRUE(easy);
  const std::string tooLong(8000001, 'a');  // over curl's limit for option strings
  bool laterStepRan = false;
  const CURLcode code = CCurlOptions(easy.get())
                            .Set(CURLOPT_NOBODY, 1L)
                            .Set(CURLOPT_URL, tooLong.c_str())
                            .Set(static_cast<CURLoption>(99999), 1L)
                            .Then([&] {
                              laterStepRan = true;
                              return CURLE_OK;
                            })
                            .Result();
  EXPECT_EQ(code, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_FALSE(laterStepRan);
  EXPECT_EQ(CCurlOptions(easy.get()).Set(static_cast<CURLoption>(99999), 1L).Result(), CURLE_UNKNOWN_OPTION);
  EXPECT_EQ(CCurlOptions(nullptr).Set(CURLOPT_NOBODY, 1L).Result(), CURLE_FAILED_INIT);
}

// ---- CurlClient ----------------------------------------------------------------

struct ClientCase {
  const char* name;
  int64_t size;
  std::string extra;   // server options
  int64_t partBefore;  // the first bytes of the body already in the part file; -1: no part file
  int64_t junkBefore;  // or a part file of that many bytes of something else; -1: none
  Result result;
  std::vector<std::string> ranges;  // Range headers of the body requests
  bool packageIsBody;
  int64_t partAfter;          // bytes of the body left in the part file; -1: no part file
  std::vector<long> reports;  // statuses of the size-query failure reports
};

// The statuses of the failed size queries a client tells its owner about
// (the owner turns each into the analytics report).
class SizeQueryLog {
 public:
  CurlClient::SizeQueryFailedFn Fn() {
    return [this](long status) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(status);
    };
  }
  std::vector<long> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(statuses_);
  }

 private:
  std::mutex mutex_;
  std::vector<long> statuses_;
};

class CurlClientCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(CurlClientCases, ResultRequestsAndFiles) {
  const ClientCase& c = GetParam();
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const std::string body = Body(c.size, c.size % 97 + 3);
  if (c.partBefore >= 0) {
    ASSERT_TRUE(WriteFileBytes(save + L".part", body.substr(0, c.partBefore)));
  }
  if (c.junkBefore >= 0) {
    ASSERT_TRUE(WriteFileBytes(save + L".part", std::string(c.junkBefore, 'j')));
  }

  const std::string id = std::string("client_") + c.name;
  const std::string opts = Opts(id, c.size, c.extra);
  SizeQueryLog sizeQueries;
  {
    CurlClient client(WUrl(opts), save, nullptr, nullptr, sizeQueries.Fn());
    EXPECT_EQ(client.Start(), c.result);
    EXPECT_EQ(sizeQueries.Take(), c.reports);
    EXPECT_EQ(GetRanges(ServerLog(id)), c.ranges);

    std::string data;
    if (c.packageIsBody) {
      ASSERT_TRUE(ReadFileBytes(save, data));
      EXPECT_EQ(Difference(data, body), "");
    } else {
      EXPECT_FALSE(Exists(save));
    }
    if (c.partAfter >= 0) {
      ASSERT_TRUE(ReadFileBytes(save + L".part", data));
      EXPECT_EQ(Difference(data, body.substr(0, c.partAfter)), "");
    } else {
      EXPECT_FALSE(Exists(save + L".part"));
    }
  }
  EXPECT_FALSE(Exists(save + L".part")) << "the client deletes its part file";
}

const int64_t kMiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Server, CurlClientCases,
    ::testing::Values(
        ClientCase{"exactly_1MiB", kMiB, "", -1, -1, kOk, {"-"}, true, -1, {}},
        ClientCase{"one_byte_below_1MiB", kMiB - 1, "", -1, -1, kNoPackage, {}, false, -1, {}},
        ClientCase{"no_length_probed", 2 * kMiB, "nolen=1", -1, -1, kNoPackage, {}, false, -1, {}},
        // The first probe wants 200 to 399, the second lets 400 through.
        ClientCase{"probe_400_passes_second_check", 2 * kMiB, "head=400", -1, -1, kOk, {"-"}, true, -1, {400}},
        // The length is taken from the second probe whatever its status; only
        // the failure reports differ.
        ClientCase{"probe_401_reported_by_both", 2 * kMiB, "head=401", -1, -1, kOk, {"-"}, true, -1, {401, 401}},
        ClientCase{"resumes_after_300_bytes", 2 * kMiB, "", 300, -1, kOk, {"bytes=300-"}, true, -1, {}},
        ClientCase{"complete_part_needs_no_request", 2 * kMiB, "", 2 * kMiB, -1, kOk, {}, true, -1, {}},
        ClientCase{"part_longer_than_package_restarts", 2 * kMiB, "", -1, 2 * kMiB + 10, kOk, {"-"}, true, -1, {}},
        // A server that does not answer the asked range never gets its bytes
        // appended to the part file.
        ClientCase{"resume_answered_with_whole_body",
                   2 * kMiB,
                   "then=full",
                   300,
                   -1,
                   Curl(CURLE_RANGE_ERROR),
                   {"bytes=300-"},
                   false,
                   300,
                   {}},
        ClientCase{"resume_answered_with_other_range",
                   2 * kMiB,
                   "then=shift100",
                   300,
                   -1,
                   Curl(CURLE_RANGE_ERROR),
                   {"bytes=300-"},
                   false,
                   300,
                   {}},
        ClientCase{"server_error", 2 * kMiB, "then=s500", -1, -1, Curl(CURLE_HTTP_RETURNED_ERROR), {"-"}, false, 0, {}},
        ClientCase{"connection_dropped",
                   2 * kMiB,
                   "then=drop70000",
                   -1,
                   -1,
                   Curl(CURLE_PARTIAL_FILE),
                   {"-"},
                   false,
                   70000,
                   {}},
        // A body without a length that ends early looks complete to curl; it
        // is shorter than the probed length, so it stays for a resume.
        ClientCase{"body_cut_without_length",
                   2 * kMiB,
                   "then=cut70000",
                   -1,
                   -1,
                   Curl(CURLE_PARTIAL_FILE),
                   {"-"},
                   false,
                   70000,
                   {}},
        // More bytes than the package has (no length announced): not the
        // package; nothing past the probed length is written, and nothing of
        // it stays.
        ClientCase{"body_longer_than_probed",
                   2 * kMiB,
                   "then=over5000",
                   -1,
                   -1,
                   Curl(CURLE_WRITE_ERROR),
                   {"-"},
                   false,
                   -1,
                   {}},
        // A compressed answer is decoded as the offer invites; a compressed
        // range is not the package's bytes at all.
        ClientCase{"compressed_body_is_decoded", 2 * kMiB, "gzip=1", -1, -1, kOk, {"-"}, true, -1, {}},
        ClientCase{"compressed_range_is_refused",
                   2 * kMiB,
                   "gzip=1",
                   300,
                   -1,
                   Curl(CURLE_RANGE_ERROR),
                   {"bytes=300-"},
                   false,
                   300,
                   {}}),
    [](const ::testing::TestParamInfo<ClientCase>& tested) { return std::string(tested.param.name); });

TEST(CurlClient, PartFileThatCannotBeOpened) {
  TempDir dir;
  CurlClient client(WUrl(Opts("part_cannot_open", 2 * kMiB)), dir.File(L"missing\\package.exe"), nullptr, nullptr);
  EXPECT_EQ(client.Start(), Result::Of(Failure::kPartFile));
  EXPECT_FALSE(client.ErrorText().empty());
  EXPECT_TRUE(GetRanges(ServerLog("part_cannot_open")).empty());
}

TEST(CurlClient, UnreachableHostFindsNoPackage) {
  TempDir dir;
  SizeQueryLog sizeQueries;
  CurlClient client(L"http://127.0.0.1:1/dl/x/software/206", dir.File(L"package.exe"), nullptr, nullptr,
                    sizeQueries.Fn());
  EXPECT_EQ(client.Start(), kNoPackage);
  EXPECT_EQ(sizeQueries.Take(), (std::vector<long>{0, 0}));
  EXPECT_EQ(client.TotalLength(), -1);
}

TEST(CurlClient, FileUrlDownloadsThroughTheSecondProbe) {
  TempDir dir;
  const std::string body = Body(kMiB + 4321, 11);
  const std::wstring source = dir.File(L"source_package.bin");
  ASSERT_TRUE(WriteFileBytes(source, body));
  const std::wstring save = dir.File(L"package.exe");
  SizeQueryLog sizeQueries;
  CurlClient client(FileUrl(source), save, nullptr, nullptr, sizeQueries.Fn());
  EXPECT_EQ(client.Start(), kOk);
  EXPECT_EQ(sizeQueries.Take(), (std::vector<long>{0, 0}));  // a file has no HTTP status: both probes report
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, body), "");
}

// The patience of every request, both sides of both bounds, with short
// bounds (the installer's own are tried against the hostile-server table):
// a first byte or a silence within its bound is waited for; beyond it the
// request fails at once with a timeout, as soon as the bound has passed and
// not once curl's speed average has caught up, and says whether the server
// sent nothing at all. A probe left unanswered is not asked again.
TEST(CurlClient, WaitsOutTheFirstByteAndSilencesWithinItsPatience) {
  const Net::Patience patience{3000, 2500};
  const struct {
    const char* name;
    std::string plan;
    Result result;
    bool silent;
    double minMs;  // the least the run took (0: not checked)
    int heads;     // HEAD requests along the redirect chain (entry, two hops, final URL)
    std::vector<std::string> ranges;
  } cases[] = {
      {"first_byte_within", "get=wait2", kOk, false, 1800, 4, {"-"}},
      {"silence_within", "get=quiet200000.1.2", kOk, false, 1000, 4, {"-"}},
      {"first_byte_beyond", "get=hang", Curl(CURLE_OPERATION_TIMEDOUT), true, 2900, 4, {"-"}},
      {"headers_without_body", "get=stall0", Curl(CURLE_OPERATION_TIMEDOUT), true, 2900, 4, {"-"}},
      {"silence_beyond", "get=stall200000", Curl(CURLE_OPERATION_TIMEDOUT), false, 2400, 4, {"-"}},
      // The second probe would wait as long again: the run ends after one.
      {"probe_unanswered", "head=stall", kNoPackage, true, 2900, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring save = dir.File(L"package.exe");
    const std::string id = std::string("patience_") + c.name;
    CurlClient client(WUrl(Opts(id, 2 * kMiB, c.plan)), save, nullptr, nullptr);
    client.SetPatience(patience);
    const ULONGLONG begin = ::GetTickCount64();
    EXPECT_EQ(client.Start(), c.result);
    const double took = static_cast<double>(::GetTickCount64() - begin);
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, c.minMs + 4000);
    EXPECT_EQ(client.EndedSilent(), c.silent);
    const std::vector<Request> log = ServerLog(id);
    int heads = 0;
    for (const Request& r : log) heads += r.method == "HEAD";
    EXPECT_EQ(heads, c.heads);
    EXPECT_EQ(GetRanges(log), c.ranges);
  }
}

// A body cut by a silence stays and the next run resumes it.
TEST(CurlClient, StalledTransferResumes) {
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const std::string opts = Opts("client_stall", 2 * kMiB, "get=stall200000");
  CurlClient client(WUrl(opts), save, nullptr, nullptr);
  client.SetPatience(Net::Patience{3000, 1000});
  EXPECT_EQ(client.Start(), Curl(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(SizeOf(save + L".part"), 200000);

  EXPECT_EQ(client.Start(), kOk);
  EXPECT_EQ(GetRanges(ServerLog("client_stall")), (std::vector<std::string>{"-", "bytes=200000-"}));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, Body(2 * kMiB, 2 * kMiB % 97 + 3)), "");
}

void RecordPercent(void* owner, double, double, double percent) {
  static_cast<std::vector<double>*>(owner)->push_back(percent);
}

TEST(CurlClient, PercentCountsTheBytesOfTheResumedPartFile) {
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const int64_t size = 2 * kMiB;
  ASSERT_TRUE(WriteFileBytes(save + L".part", Body(size, size % 97 + 3).substr(0, size / 2)));
  std::vector<double> percents;
  CurlClient client(WUrl(Opts("client_percent", size, "rate=262144")), save, &percents, &RecordPercent);
  EXPECT_EQ(client.Start(), kOk);
  EXPECT_EQ(client.ResumeOffset(), size / 2);
  ASSERT_GE(percents.size(), 2u) << "four seconds at 256 KiB/s report progress every second";
  EXPECT_GE(percents.front(), 50.0) << "the first report already counts the half that was there";
  for (double p : percents) {
    EXPECT_GT(p, 0.0);
    EXPECT_LE(p, 100.0);
  }
}

// ---- CCurlDownloader -----------------------------------------------------------

// Runs the downloader until it ends for good (1003 or 1004), restarting it
// after every 1005 as the pipeline does.
std::vector<Event> RunToEnd(CDownloader& downloader, EventLog& log, size_t maxRuns = 3) {
  for (size_t run = 1; run <= maxRuns; ++run) {
    downloader.Start();
    if (!log.WaitForRunEnds(run, kRunTimeoutMs)) break;
    const std::vector<Event> events = log.Events();
    if (events.back().code != InstallEventCode::DL_CODE_RETRY) break;
  }
  return log.Events();
}

struct CurlRunCase {
  const char* name;
  int64_t size;
  std::string extra;
  std::vector<std::string> runs;  // the codes of each run, progress left out
  double endValue;                // value of the final event
  int gets;                       // body requests in all
  bool packageIsBody;
  double minPauseMs;  // least gap between two body requests (0: not checked)
  std::wstring notice;
};

class CurlDownloaderCases : public ::testing::TestWithParam<CurlRunCase> {};

TEST_P(CurlDownloaderCases, EventsRequestsAndPackage) {
  const CurlRunCase& c = GetParam();
  const std::string id = std::string("run_") + c.name;
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  {
    CCurlDownloader downloader(log.Callback(), WUrl(Opts(id, c.size, c.extra)), save);
    downloader.SetPatience(kQuickPatience);
    const std::vector<Event> events = RunToEnd(downloader, log);
    ASSERT_FALSE(events.empty());
    ASSERT_NE(events.back().code, InstallEventCode::DL_CODE_RETRY) << Describe(events);
    std::vector<std::string> runs;
    for (size_t i = 0; i < c.runs.size() + 1; ++i) {
      const std::vector<Event> run = RunEvents(events, i);
      if (!run.empty()) runs.push_back(Codes(run));
    }
    EXPECT_EQ(runs, c.runs) << Describe(events);
    EXPECT_EQ(ProgressFault(events), "");
    EXPECT_EQ(events.back().value, c.endValue);
    EXPECT_EQ(events.back().text, L"LibCurl");
    if (!c.notice.empty()) {
      const Event* notice = Last(events, InstallEventCode::DL_CODE_NOTICE);
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->text, c.notice);
      EXPECT_EQ(notice->value, 0.0);
    }

    const std::vector<Request> gets = Gets(ServerLog(id));
    EXPECT_EQ(static_cast<int>(gets.size()), c.gets);
    if (c.minPauseMs > 0) {
      for (size_t i = 1; i < gets.size(); ++i) EXPECT_GE(gets[i].ms - gets[i - 1].ms, c.minPauseMs) << i;
    }
    // A 1003 always means the package is the server's body, byte for byte;
    // any other end leaves no package behind.
    EXPECT_EQ(events.back().code == InstallEventCode::DOWNLOAD_SUCCESS, c.packageIsBody);
    EXPECT_EQ(Exists(save), c.packageIsBody);
    if (events.back().code == InstallEventCode::DOWNLOAD_SUCCESS) {
      std::string data;
      ASSERT_TRUE(ReadFileBytes(save, data));
      EXPECT_EQ(Difference(data, Body(c.size, c.size % 97 + 3)), "");
    }
  }
}

const std::wstring kNoDigest = L"curl获取url-md5失败";
const std::wstring kBadDigest = L"curl文件md5校验失败";

INSTANTIATE_TEST_SUITE_P(
    Server, CurlDownloaderCases,
    ::testing::Values(
        CurlRunCase{"clean_with_digest", 2 * kMiB, "", {"1001 1003"}, 0.0, 1, true, 0, L""},
        CurlRunCase{"no_digest_segment", 2 * kMiB, "digest=none", {"1001 1006 1003"}, 0.0, 1, true, 0, kNoDigest},
        CurlRunCase{"wrong_digest_twice",
                    2 * kMiB,
                    "digest=wrong",
                    {"1001 1006 1005", "1001 1006 1004"},
                    0.0,
                    2,
                    false,
                    0,
                    kBadDigest},
        CurlRunCase{
            "corrupted_once", 2 * kMiB, "get=flip777777", {"1001 1006 1005", "1001 1003"}, 0.0, 2, true, 0, kBadDigest},
        // 2 units per failure: 6 transfers, 500 ms apart.
        CurlRunCase{
            "server_error_budget", 2 * kMiB, "then=s500", {"1001 1004"}, CURLE_HTTP_RETURNED_ERROR, 6, false, 480, L""},
        // 1 unit per partial transfer: 12 transfers, each resuming.
        CurlRunCase{
            "partial_file_budget", 2 * kMiB, "then=drop20000", {"1001 1004"}, CURLE_PARTIAL_FILE, 12, false, 480, L""},
        CurlRunCase{"dropped_once_resumes", 2 * kMiB, "get=drop300000", {"1001 1003"}, 0.0, 2, true, 0, L""},
        CurlRunCase{"cut_without_length_once", 2 * kMiB, "get=cut300000", {"1001 1003"}, 0.0, 2, true, 0, L""},
        CurlRunCase{"too_long_once", 2 * kMiB, "get=over5000", {"1001 1003"}, 0.0, 2, true, 0, L""},
        CurlRunCase{"resume_answered_with_whole_body",
                    2 * kMiB,
                    "get=drop300000,then=full",
                    {"1001 1004"},
                    CURLE_RANGE_ERROR,
                    7,
                    false,
                    0,
                    L""},
        CurlRunCase{"resume_answered_with_other_range",
                    2 * kMiB,
                    "get=drop300000,then=shift1000",
                    {"1001 1004"},
                    CURLE_RANGE_ERROR,
                    7,
                    false,
                    0,
                    L""},
        // The probes only learn the length; the transfer itself fails on the 404.
        CurlRunCase{"probe_and_transfer_404",
                    2 * kMiB,
                    "head=404,then=s404",
                    {"1001 1004"},
                    CURLE_HTTP_RETURNED_ERROR,
                    6,
                    false,
                    0,
                    L""},
        // The client's own code for a probe that found no package.
        CurlRunCase{"below_1MiB", kMiB - 1, "", {"1001 1004"}, -998, 0, false, 0, L""},
        // A body cut by a silence costs 2 units like any other error: 6
        // transfers, each ended by the silence bound and resuming.
        CurlRunCase{"stalled_mid_body_for_ever",
                    2 * kMiB,
                    "then=stall100000",
                    {"1001 1004"},
                    CURLE_OPERATION_TIMEDOUT,
                    6,
                    false,
                    kQuickPatience.silenceMs + 400.0,
                    L""},
        // A server that sends no byte at all has made the run wait the whole
        // first-byte bound: 6 units, two transfers in all.
        CurlRunCase{"headers_without_body_for_ever",
                    2 * kMiB,
                    "then=stall0",
                    {"1001 1004"},
                    CURLE_OPERATION_TIMEDOUT,
                    2,
                    false,
                    kQuickPatience.firstByteMs + 400.0,
                    L""},
        CurlRunCase{"silent_for_ever",
                    2 * kMiB,
                    "then=hang",
                    {"1001 1004"},
                    CURLE_OPERATION_TIMEDOUT,
                    2,
                    false,
                    kQuickPatience.firstByteMs + 400.0,
                    L""},
        // Within the bounds nothing is retried.
        CurlRunCase{"slow_first_byte", 2 * kMiB, "get=wait1", {"1001 1003"}, 0.0, 1, true, 0, L""},
        CurlRunCase{"one_silence", 2 * kMiB, "get=quiet300000.1", {"1001 1003"}, 0.0, 1, true, 0, L""}),
    [](const ::testing::TestParamInfo<CurlRunCase>& tested) { return std::string(tested.param.name); });

TEST(CurlDownloader, ResumedTransfersContinueWhereThePartFileEnds) {
  TempDir dir;
  EventLog log;
  CCurlDownloader downloader(log.Callback(), WUrl(Opts("resume_offsets", 2 * kMiB, "get=drop20000x3")),
                             dir.File(L"package.exe"));
  RunToEnd(downloader, log);
  EXPECT_EQ(GetRanges(ServerLog("resume_offsets")),
            (std::vector<std::string>{"-", "bytes=20000-", "bytes=40000-", "bytes=60000-"}));
}

}  // namespace
