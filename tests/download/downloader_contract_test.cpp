// What every downloader promises its owner, whichever moves the bytes: the
// events of the table, a restart asked for from inside its callback, a stop
// at any moment, a missing package path, a part file that cannot be opened;
// and the one decision over every package whose bytes are in, for the
// downloaders and the offline package alike. What differs per type lives in
// its own file.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "download/package_gate.h"
#include "download_test_support.h"
#include "trust/sha256_hasher.h"
#include "utils/digest.h"
#include "utils/held_file.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 90000;
constexpr int64_t kMiB = 1048576;
// Signs nothing the server sends.
const wchar_t kPublisher[] = L"Lumavox Contract Publisher";

std::string Opts(const std::string& id, int64_t size, const std::string& extra = "") {
  return "id=" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(size % 79 + 11) +
         (extra.empty() ? "" : "," + extra);
}

std::string BodyOf(int64_t size) { return Body(size, size % 79 + 11); }

// Runs until 1003 or 1004, the owner starting it again from inside its
// callback after every 1005, as the pipeline does.
std::vector<Event> RunRestartingFromTheCallback(const DownloaderType& type, EventLog& log, const std::wstring& url,
                                                const std::wstring& save, DownloadSettings settings,
                                                std::unique_ptr<Utils::HeldFile>* package = nullptr) {
  InstallEventCallback record = log.Callback();
  std::unique_ptr<CDownloader> downloader;
  downloader = type.Make(
      [&](int32_t code, double value, const std::wstring& text) {
        record(code, value, text);
        if (code == InstallEventCode::DL_CODE_RETRY) downloader->Start();
      },
      url, save, std::move(settings));
  downloader->Start();
  for (size_t runs = 1; runs <= 3; ++runs) {
    if (!log.WaitForRunEnds(runs, kRunTimeoutMs)) break;
    if (log.Events().back().code != InstallEventCode::DL_CODE_RETRY) break;
  }
  if (package) *package = downloader->TakePackage();
  downloader.reset();
  return log.Events();
}

// What differs per type where the contract leaves room.
struct ContractRow {
  DownloaderType type;
  // A package whose digest is not the one the final URL names, every time.
  std::vector<std::string> wrongDigestRuns;
  // A package path in a folder that does not exist.
  std::vector<std::string> unopenableRuns;
  double unopenableValue;
  // The curl downloaders open their part files before they ask for a byte;
  // the system's service opens the file it writes to itself.
  bool opensBeforeAsking;
  int64_t stopSize;  // large enough to stop a download in the middle
  std::vector<StopCase> stops;
};

const std::vector<StopCase> kCurlStops = {
    {"stop_during_transfer", "rate=524288", InstallEventCode::DL_CODE_PROGRESS, 0},
    {"stop_during_stall", "then=stall100000", 0, 1500},
    {"stop_during_stalled_probe", "head=stall", 0, 1500},
    {"stop_during_retry_pause", "then=s500", 0, 1200},
};

const ContractRow kRows[] = {
    // 2 units a failed run from a budget of 12, the client's own code.
    {kCurlType, {"1001 1006 1005", "1001 1006 1004"}, {"1001 1004"}, -996, true, 8 * kMiB, kCurlStops},
    // One whole retry for any failure, the part result's own code.
    {kMtType,
     {"1001 1006 1005", "1001 1006 1004"},
     {"1001 1005", "1001 1004"},
     -2,
     true,
     20971521,
     {{"stop_during_transfer", "rate=1048576", InstallEventCode::DL_CODE_PROGRESS, 0},
      {"stop_during_stall", "then=stall100000", 0, 1500},
      {"stop_during_stalled_probe", "head=stall", 0, 1500},
      {"stop_during_retry_pause", "then=s500", 0, 1000}}},
    // One run per downloader, never a retry of its own; the system's code
    // for a file it cannot write, after three attempts.
    {kWinType,
     {"1001 1006 1004"},
     {"1001 1004"},
     static_cast<double>(static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))),
     false,
     4000000,
     {{"stop_during_transfer", "rate=262144", InstallEventCode::DL_CODE_PROGRESS, 300},
      {"stop_during_stall", "then=stall1000", 0, 1500},
      {"stop_during_pause", "then=s500", 0, 500}}},
};

class Contract : public ::testing::TestWithParam<ContractRow> {
 protected:
  std::string Id(const char* what) const { return std::string("contract_") + what + "_" + GetParam().type.name; }
  // What every case asks: the digest of the final URL checked by every type.
  static DownloadSettings Settings() {
    DownloadSettings settings;
    settings.checkUrlDigest = true;
    return settings;
  }
};

TEST_P(Contract, ACleanDownloadSendsTheTableEvents) {
  const ContractRow& row = GetParam();
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  std::unique_ptr<Utils::HeldFile> package;
  const std::vector<Event> events = RunRestartingFromTheCallback(
      row.type, log, WUrl(Opts(Id("clean"), 3 * kMiB, "rate=1048576")), save, Settings(), &package);
  ASSERT_EQ(Codes(events), "1001 1003") << Describe(events);
  EXPECT_EQ(events.front().value, 1.0);
  EXPECT_EQ(events.front().text, L"");
  EXPECT_GE(ProgressCount(events), 2u) << Describe(events);
  EXPECT_EQ(ProgressFault(events), "");
  EXPECT_EQ(events.back().value, 0.0);
  EXPECT_EQ(events.back().text, row.type.text);
  // The package the 1003 announces is the body, held for its start.
  ASSERT_TRUE(package);
  EXPECT_TRUE(package->IsAt(save));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, BodyOf(3 * kMiB)), "");
  EXPECT_FALSE(::DeleteFileW(save.c_str())) << "held until taken and let go";
  package.reset();
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{L"package.exe"}) << "no part file stays";
}

TEST_P(Contract, ARestartFromInsideTheCallbackRunsAgain) {
  const ContractRow& row = GetParam();
  TempDir dir;
  EventLog log;
  const std::vector<Event> events = RunRestartingFromTheCallback(
      row.type, log, WUrl(Opts(Id("restart"), kMiB, "digest=wrong")), dir.File(L"package.exe"), Settings());
  EXPECT_EQ(RunCodes(events), row.wrongDigestRuns) << Describe(events);
  EXPECT_EQ(events.back().value, 0.0);
  EXPECT_EQ(events.back().text, row.type.text);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{}) << "refused bytes are no package";
}

TEST_P(Contract, WithoutAPackagePathNothingIsAsked) {
  const ContractRow& row = GetParam();
  EventLog log;
  RunRestartingFromTheCallback(row.type, log, WUrl(Opts(Id("no_path"), kMiB)), L"", Settings());
  const std::vector<Event> events = log.Events();
  ASSERT_EQ(Codes(events), "1001 1004") << Describe(events);
  EXPECT_EQ(events.back().value, 1.0);
  EXPECT_EQ(events.back().text, L"");
  EXPECT_TRUE(ServerLog(Id("no_path")).empty());
}

TEST_P(Contract, APartFileThatCannotBeOpenedFailsTheDownload) {
  const ContractRow& row = GetParam();
  TempDir dir;
  EventLog log;
  const std::vector<Event> events = RunRestartingFromTheCallback(row.type, log, WUrl(Opts(Id("unopenable"), kMiB)),
                                                                 dir.File(L"missing\\package.exe"), Settings());
  EXPECT_EQ(RunCodes(events), row.unopenableRuns) << Describe(events);
  EXPECT_EQ(events.back().value, row.unopenableValue) << Describe(events);
  EXPECT_EQ(events.back().text, row.type.text);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{});
  if (row.opensBeforeAsking) {
    EXPECT_TRUE(Gets(ServerLog(Id("unopenable"))).empty());
  }
}

TEST_P(Contract, DestructionStopsAtOnceAndLeavesNothing) {
  const ContractRow& row = GetParam();
  {
    // The system's service keeps threads of its own once used: the workers
    // are counted after that.
    TempDir dir;
    EventLog warm;
    RunRestartingFromTheCallback(row.type, warm, WUrl(Opts(Id("warm"), kMiB)), dir.File(L"warm.exe"), Settings());
  }
  for (const StopCase& c : row.stops) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring url = WUrl(Opts(Id(c.name), row.stopSize, c.extra));
    EventLog log;
    ExpectStopsAtOnce([&] { return row.type.Make(log.Callback(), url, dir.File(L"package.exe"), Settings()); }, log, c);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::wstring>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Contract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ContractRow>& tested) {
                           return std::string(tested.param.type.name);
                         });

// ---- the package gate -------------------------------------------------------------

// A package its publisher did not sign ends the same way wherever it came
// from: the notice that says why (the analytics reason), then 1004 with the
// value a refused package always has, nothing fetched again and nothing
// left behind.
TEST(PackageGate, AnUnsignedPackageIsRefusedAlikeByEverySource) {
  const struct {
    const char* name;
    int32_t type;  // 0: the offline package
    const wchar_t* text;
    double value;
  } sources[] = {
      {"curl", 1, L"LibCurl", 0.0},
      {"mt", 3, L"LibCurl", 0.0},
      {"win", 2, L"URLDownloadToFile", 0.0},
      {"offline", 0, L"offline", -981},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string id = std::string("gate_unsigned_") + source.name;
    TempDir dir;
    const std::wstring save = dir.File(L"package.exe");
    EventLog log;
    std::unique_ptr<CDownloader> downloader;
    if (source.type == 0) {
      ASSERT_TRUE(WriteFileBytes(dir.File(L"given.exe"), BodyOf(kMiB)));
      downloader = CreateOfflinePackage(log.Callback(), dir.File(L"given.exe"), save, "", {kPublisher, {}});
    } else {
      DownloadSettings settings;
      settings.publisher = {kPublisher, {}};
      settings.checkUrlDigest = true;
      downloader = CreateDownloader(source.type, log.Callback(), WUrl(Opts(id, kMiB)), save, settings);
    }
    downloader->Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
    const std::vector<Event> events = log.Events();
    EXPECT_EQ(Codes(events), "1001 1006 1004") << Describe(events);
    EXPECT_EQ(events.back().value, source.value);
    EXPECT_EQ(events.back().text, source.text);
    const Event* notice = Last(events, InstallEventCode::DL_CODE_NOTICE);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text.rfind(L"签名校验失败", 0), 0u) << Describe(events);
    EXPECT_NE(notice->text.find(L"publisher check"), std::wstring::npos) << Describe(events);
    EXPECT_TRUE(downloader->PackageRefused());
    EXPECT_FALSE(downloader->TakePackage());
    EXPECT_FALSE(Exists(save));
    if (source.type != 0) {
      EXPECT_EQ(Gets(ServerLog(id)).size(), 1u) << "the same URL would serve the same bytes";
    }
  }
}

std::string Sha256Of(const std::string& bytes) {
  Utils::Sha256Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.HexDigest();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The decision itself over a package on disk: which check speaks first,
// what a digest that names none means from a URL and from whoever gave the
// package, and that whatever is not handed over is gone.
TEST(PackageGate, DecidesInOnePlace) {
  using Download::PackageOutcome;
  const std::string bytes = BodyOf(300000);
  const std::string md5 = Md5Hex(bytes);
  const std::string otherMd5 = Md5Hex(bytes + "x");
  const Utils::PublisherPolicy nobody;
  const Utils::PublisherPolicy publisher{kPublisher, {}};
  const struct {
    const char* name;
    std::string digest;
    bool given;
    bool mayFetchAgain;
    Utils::PublisherPolicy publisher;
    PackageOutcome outcome;
    bool named;
  } cases[] = {
      {"md5 matches", md5, false, true, nobody, PackageOutcome::kHandOver, true},
      {"sha256 in capitals matches", Upper(Sha256Of(bytes)), false, false, nobody, PackageOutcome::kHandOver, true},
      {"md5 differs, first time", otherMd5, false, true, nobody, PackageOutcome::kFetchAgain, true},
      {"md5 differs, again", otherMd5, false, false, nobody, PackageOutcome::kDigestRefused, true},
      {"a url segment that names no digest", "software", false, true, nobody, PackageOutcome::kHandOver, false},
      // The digest speaks before the signature: a mismatch is fetched again.
      {"md5 differs and unsigned", otherMd5, false, true, publisher, PackageOutcome::kFetchAgain, true},
      {"md5 matches but unsigned", md5, false, true, publisher, PackageOutcome::kPublisherRefused, true},
      {"no digest and unsigned", "", false, true, publisher, PackageOutcome::kPublisherRefused, false},
      {"given sha256 matches", Sha256Of(bytes), true, false, nobody, PackageOutcome::kHandOver, true},
      {"given sha256 differs", Sha256Of(bytes + "x"), true, false, nobody, PackageOutcome::kDigestRefused, true},
      {"given text that is no digest", "abc", true, false, nobody, PackageOutcome::kDigestRefused, false},
      {"given nothing, nobody to ask", "", true, false, nobody, PackageOutcome::kUnverifiable, false},
      {"given nothing, unsigned", "", true, false, publisher, PackageOutcome::kPublisherRefused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring path = dir.File(L"package.exe");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    Download::PackageDemand demand;
    demand.digest = c.digest;
    demand.given = c.given;
    demand.mayFetchAgain = c.mayFetchAgain;
    Download::PackageDecision decision =
        Download::JudgePackage(Utils::HeldFile::OpenForReading(path), path, demand, c.publisher);
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.digestNamed, c.named);
    const bool handedOver = c.outcome == PackageOutcome::kHandOver;
    EXPECT_EQ(static_cast<bool>(decision.package), handedOver);
    EXPECT_EQ(Exists(path), handedOver);
    EXPECT_EQ(decision.Refused(), !handedOver && c.outcome != PackageOutcome::kFetchAgain);
    EXPECT_EQ(decision.reason.empty(), c.outcome != PackageOutcome::kPublisherRefused);
  }
  // Nothing held is nothing checked, even where nothing is asked.
  Download::PackageDecision none = Download::JudgePackage(nullptr, L"", Download::PackageDemand(), nobody);
  EXPECT_NE(none.outcome, PackageOutcome::kHandOver);
}

}  // namespace
