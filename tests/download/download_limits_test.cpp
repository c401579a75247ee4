// What a download may take from the network and the disk: redirect loops,
// compressed answers, and the install drive (a small tmpfs mapped as a Wine
// drive by the test's wrapper) against packages too large, bodies without
// end and lengths that lie.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "download_test_support.h"
#include "utils/held_file.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 90000;
const int64_t kMiB = 1048576;

std::string Opts(const std::string& id, int64_t size, const std::string& extra = "") {
  return "id=" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(size % 97 + 3) +
         (extra.empty() ? "" : "," + extra);
}

// Runs until 1003 or 1004, restarting after 1005 as the pipeline does.
std::vector<Event> RunToEnd(CDownloader& downloader, EventLog& log) {
  for (size_t run = 1; run <= 3; ++run) {
    downloader.Start();
    if (!log.WaitForRunEnds(run, kRunTimeoutMs)) break;
    if (log.Events().back().code != InstallEventCode::DL_CODE_RETRY) break;
  }
  return log.Events();
}

// ---- redirects -----------------------------------------------------------

TEST(Redirects, ALoopFailsTheDownloadAtOnce) {
  for (const DownloaderType& d : {kCurlType, kMtType}) {
    SCOPED_TRACE(d.name);
    const std::string id = std::string("loop_") + d.name;
    TempDir dir;
    EventLog log;
    const ULONGLONG begin = ::GetTickCount64();
    {
      auto downloader = d.Make(log.Callback(), WUrl(Opts(id, 2 * kMiB, "loop=1")), dir.File(L"package.exe"));
      const std::vector<Event> events = RunToEnd(*downloader, log);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().code, InstallEventCode::DL_CODE_FAIL) << Describe(events);
    }
    // Without a limit a loop runs until a timeout, thousands of requests.
    const size_t requests = ServerLog(id).size();
    EXPECT_LE(requests, 300u);
    EXPECT_LT(::GetTickCount64() - begin, 20000u);
    EXPECT_FALSE(Exists(dir.File(L"package.exe")));
  }
}

// ---- compressed answers --------------------------------------------------------

TEST(CompressedAnswers, DecodedWholeBodyOrRefusedRange) {
  struct Case {
    DownloaderType downloader;
    const char* outcome;  // the codes of the last run
  };
  // The single connection offers compression and decodes it; the segmented
  // one asks for ranges, and compressed ranges are not the package's bytes.
  for (const Case& c : {Case{kCurlType, "1001 1003"}, Case{kMtType, "1001 1004"}}) {
    SCOPED_TRACE(c.downloader.name);
    const std::string id = std::string("gzip_") + c.downloader.name;
    TempDir dir;
    const std::wstring save = dir.File(L"package.exe");
    EventLog log;
    auto downloader = c.downloader.Make(log.Callback(), WUrl(Opts(id, 2 * kMiB, "gzip=1")), save);
    const std::vector<Event> events = RunToEnd(*downloader, log);
    ASSERT_FALSE(events.empty());
    size_t runs = 0;
    while (!RunEvents(events, runs).empty()) ++runs;
    EXPECT_EQ(Codes(RunEvents(events, runs - 1)), c.outcome) << Describe(events);
    EXPECT_EQ(Last(events, InstallEventCode::DL_CODE_NOTICE), nullptr) << "no digest was ever taken of encoded bytes";
    if (events.back().code == InstallEventCode::DOWNLOAD_SUCCESS) {
      std::string data;
      ASSERT_TRUE(ReadFileBytes(save, data));
      EXPECT_EQ(Difference(data, Body(2 * kMiB, 2 * kMiB % 97 + 3)), "");
    } else {
      EXPECT_EQ(events.back().value, CURLE_RANGE_ERROR);
    }
  }
}

// ---- destruction while a retry restarts the download --------------------------

// A downloader of type d whose owner starts it again from inside its
// callback after every 1005, as the pipeline does (beforeRestart first),
// for as long as self names it.
std::unique_ptr<CDownloader> MakeRestarting(const DownloaderType& d, EventLog& log, std::atomic<CDownloader*>& self,
                                            const std::wstring& url, const std::wstring& save,
                                            DownloadSettings settings = {}, std::function<void()> beforeRestart = {}) {
  InstallEventCallback restartOnRetry = [record = log.Callback(), &self, beforeRestart](int32_t code, double value,
                                                                                        const std::wstring& text) {
    record(code, value, text);
    if (code != InstallEventCode::DL_CODE_RETRY) return;
    if (beforeRestart) beforeRestart();
    if (CDownloader* target = self.load()) target->Start();
  };
  std::unique_ptr<CDownloader> downloader = d.Make(std::move(restartOnRetry), url, save, std::move(settings));
  self = downloader.get();
  return downloader;
}

// The owner restarts the downloader from inside its callback after every
// 1005, as the pipeline does, while the downloader is being destroyed: the
// restart must be refused once destruction has begun, never start a run on
// a downloader that is going away. Each cycle's server fails the digest, so
// 1005 comes quickly and over and over; the pause before destruction moves
// across the retry.
TEST(Destruction, RestartsRacingTheDestructorStartNothing) {
  const int baseline = ThreadCount();
  for (const DownloaderType& d : {kCurlType, kMtType}) {
    SCOPED_TRACE(d.name);
    for (int cycle = 0; cycle < 40; ++cycle) {
      const std::string id = std::string("race_") + d.name;
      TempDir dir;
      EventLog log;
      std::atomic<CDownloader*> self{nullptr};
      std::unique_ptr<CDownloader> downloader =
          MakeRestarting(d, log, self, WUrl(Opts(id, kMiB, "digest=wrong")), dir.File(L"package.exe"));
      downloader->Start();
      log.WaitFor(InstallEventCode::DL_CODE_RETRY, 30000);
      ::Sleep(static_cast<DWORD>(cycle % 8) * 3);
      downloader.reset();
      self = nullptr;
      const size_t after = log.Count();
      ::Sleep(50);
      EXPECT_EQ(log.Count(), after) << "an event after the destructor returned, cycle " << cycle;
    }
  }
  EXPECT_EQ(ThreadCount(), baseline) << "a run was started on a downloader that was going away";
}

// The same race made certain through the owner's callback: the restart is
// held there until destruction has begun and the destructor waits for this
// very run, its stop flag raised, and is asked for only then. The parts go
// to a resume folder, which keeps what a run leaves: the first run leaves
// nothing there (its package was refused), so anything found there after the
// destruction was written by a run that must never have started.
TEST(Destruction, ARestartAskedForOnceDestructionBeganStartsNothing) {
  for (const DownloaderType& d : {kCurlType, kMtType}) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::wstring resume = dir.File(L"resume");
    ASSERT_TRUE(::CreateDirectoryW(resume.c_str(), nullptr));
    const std::wstring save = dir.File(L"package.exe");
    std::atomic<bool> destroying{false};
    std::atomic<bool> held{false};
    EventLog log;
    std::atomic<CDownloader*> self{nullptr};
    DownloadSettings settings;
    settings.resumeFolder = resume;
    std::unique_ptr<CDownloader> downloader = MakeRestarting(
        d, log, self, WUrl(Opts(std::string("held_restart_") + d.name, kMiB, "digest=wrong")), save, settings, [&] {
          for (int i = 0; i < 1000 && !destroying; ++i) ::Sleep(10);
          ::Sleep(200);
          held = true;
        });
    downloader->Start();
    ASSERT_TRUE(log.WaitFor(InstallEventCode::DL_CODE_RETRY, 30000));
    destroying = true;
    downloader.reset();
    self = nullptr;
    EXPECT_TRUE(held) << "the restart was asked for while the destructor waited";
    EXPECT_EQ(FilesIn(resume), std::vector<std::wstring>()) << "a run was started after destruction began";
    EXPECT_FALSE(Exists(save));
  }
}

// ---- the install drive ---------------------------------------------------------

// The small drive of the wrapper (8 MiB), or empty when there is none.
std::wstring SmallDrive() {
  const char* drive = std::getenv("LUMAVOX_SMALL_DRIVE");
  return drive ? Narrow2Wide(drive) : std::wstring();
}

uint64_t FreeBytes(const std::wstring& root) {
  ULARGE_INTEGER free{};
  ::GetDiskFreeSpaceExW(root.c_str(), &free, nullptr, nullptr);
  return free.QuadPart;
}

struct DriveCase {
  const char* name;
  DownloaderType downloader;
  int64_t size;
  std::string extra;
  std::string codes;  // of the last run
  double endValue;
  bool anyBodyRequest;
};

class SmallDriveCases : public ::testing::TestWithParam<DriveCase> {};

TEST_P(SmallDriveCases, NeverFillsTheDriveAndLeavesItAsItWas) {
  const DriveCase& c = GetParam();
  const std::wstring drive = SmallDrive();
  if (drive.empty()) GTEST_SKIP() << "no small drive (the wrapper needs root to mount one)";
  const std::wstring root = drive + L"\\";
  const std::wstring folder = root + Narrow2Wide(c.name);
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const uint64_t freeBefore = FreeBytes(root);
  const std::wstring save = folder + L"\\package.exe";
  const std::string id = std::string("drive_") + c.name;
  EventLog log;
  {
    auto downloader = c.downloader.Make(log.Callback(), WUrl(Opts(id, c.size, c.extra)), save);
    const std::vector<Event> events = RunToEnd(*downloader, log);
    ASSERT_FALSE(events.empty());
    size_t runs = 0;
    while (!RunEvents(events, runs).empty()) ++runs;
    EXPECT_EQ(Codes(RunEvents(events, runs - 1)), c.codes) << Describe(events);
    EXPECT_EQ(events.back().value, c.endValue);
    EXPECT_EQ(!Gets(ServerLog(id)).empty(), c.anyBodyRequest);
    if (events.back().code == InstallEventCode::DOWNLOAD_SUCCESS) {
      std::string data;
      ASSERT_TRUE(ReadFileBytes(save, data));
      EXPECT_EQ(Difference(data, Body(c.size, c.size % 97 + 3)), "");
      // Held for its start until taken; then it can go.
      EXPECT_FALSE(::DeleteFileW(save.c_str()));
      std::unique_ptr<Utils::HeldFile> package = downloader->TakePackage();
      ASSERT_TRUE(package);
      EXPECT_TRUE(package->IsAt(save));
      package.reset();
      EXPECT_TRUE(::DeleteFileW(save.c_str()));
    }
    // Before the downloader goes (which deletes its part files anyway).
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>());
  }
  ::RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(FreeBytes(root), freeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Server, SmallDriveCases,
    ::testing::Values(
        // Refused before a single byte is written, with a reason; each
        // downloader's value for it is the one analytics has always had.
        DriveCase{"too_large_curl", kCurlType, 12 * kMiB, "", "1001 1006 1004", -995, false},
        DriveCase{"too_large_mt", kMtType, 12 * kMiB, "", "1001 1006 1004", -3, false},
        // The HEAD answer is right, the body never ends: nothing past the
        // length is written, and what was written goes.
        DriveCase{"endless_body_curl", kCurlType, 2 * kMiB, "then=endless", "1001 1004", CURLE_WRITE_ERROR, true},
        // Ranges are capped at the part's end; the part is complete.
        DriveCase{"endless_body_mt", kMtType, 2 * kMiB, "then=endless", "1001 1003", 0.0, true},
        // The body's length lies (20 MiB more than the HEAD said).
        DriveCase{"lying_length_curl", kCurlType, 2 * kMiB, "then=long20971520", "1001 1004", CURLE_WRITE_ERROR, true},
        DriveCase{"lying_length_mt", kMtType, 2 * kMiB, "then=long20971520", "1001 1003", 0.0, true},
        // Bytes refused for their digest leave room for the retry's download.
        DriveCase{"corrupted_once_curl", kCurlType, 5 * kMiB, "get=flip777777", "1001 1003", 0.0, true},
        DriveCase{"corrupted_once_mt", kMtType, 5 * kMiB, "get=flip777777", "1001 1003", 0.0, true}),
    [](const ::testing::TestParamInfo<DriveCase>& tested) { return std::string(tested.param.name); });

}  // namespace
