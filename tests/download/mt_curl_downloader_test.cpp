// CMTCurlDownloader: the split rule, and whole downloads against the local
// package server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "download/download_util.h"
#include "download/mt_curl_downloader.h"
#include "download/package_check.h"
#include "download_test_support.h"
#include "trust/sha256_blocks.h"
#include "trust/sha256_hasher.h"
#include "utils/digest.h"
#include "utils/held_file.h"

using namespace dltest;
using PartRange = CMTCurlDownloader::PartRange;

namespace {

// Every wait for a run's end is bounded by this, so a downloader that never finishes fails the
// test instead of hanging it; when a wait expires, RunToEnd stops starting new runs.
constexpr DWORD kRunTimeoutMs = 90000;
// Bounds short enough for tables that wait them out many times.
constexpr Net::Patience kQuickPatience{2500, 2000};
constexpr int64_t kMiB = 1048576;
// kMiB is int64_t, so this and products such as 3 * kGiB are computed in 64 bits; 3 * kGiB is
// 3221225472, past both the signed and unsigned 32-bit range.
constexpr int64_t kGiB = 1024 * kMiB;

// Defined here because the test compares ranges field by field; both ends are inclusive, so a part
// of 256 bytes from 0 is {0, 255}.
bool operator==(const PartRange& a, const PartRange& b) { return a.start == b.start && a.end == b.end; }

// ---- split rule ------------------------------------------------------------------

struct SplitCase {
  // Package length in bytes handed to SplitParts.
  int64_t length;
  // The inclusive ranges SplitParts must return, in order.
  std::vector<PartRange> parts;
  // RangeText of each expected part, matched by index with parts.
  std::vector<std::string> rangeTexts;
};

class SplitRule : public ::testing::TestWithParam<SplitCase> {};

// The count is asserted first, so indexing both vectors below stays in bounds.
TEST_P(SplitRule, PartsAndRangeTexts) {
  const SplitCase& c = GetParam();
  const std::vector<PartRange> parts = CMTCurlDownloader::SplitParts(c.length);
  ASSERT_EQ(parts.size(), c.parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(parts[i] == c.parts[i]) << i << ": " << parts[i].start << "-" << parts[i].end;
    EXPECT_EQ(CMTCurlDownloader::RangeText(parts[i].start, parts[i].end), c.rangeTexts[i]);
  }
}

// One part up to 20971519 bytes, two from 20971520 on. The first part is the lower half and the
// second takes the odd byte: 20971521 gives 0-10485759 (10485760 bytes) and 10485760-20971520
// (10485761 bytes), and 3 GiB + 1 gives 1610612736 bytes and then 1610612737.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SplitRule,
    ::testing::Values(
        SplitCase{256, {{0, 255}}, {"0-255"}}, SplitCase{20971519, {{0, 20971518}}, {"0-20971518"}},
        SplitCase{20971520, {{0, 10485759}, {10485760, 20971519}}, {"0-10485759", "10485760-20971519"}},
        SplitCase{20971521, {{0, 10485759}, {10485760, 20971520}}, {"0-10485759", "10485760-20971520"}},
        // Packages of 2 GiB and more split and address like any other.
        SplitCase{3 * kGiB, {{0, 1610612735}, {1610612736, 3221225471}}, {"0-1610612735", "1610612736-3221225471"}},
        SplitCase{3 * kGiB + 1, {{0, 1610612735}, {1610612736, 3221225472}}, {"0-1610612735", "1610612736-3221225472"}},
        SplitCase{5 * kGiB, {{0, 2684354559}, {2684354560, 5368709119}}, {"0-2684354559", "2684354560-5368709119"}}));

// Builds a file of 2684354567 bytes without writing any data. That size is above INT32_MAX, so
// FileSize only returns it if it carries the whole 64-bit value.
TEST(PartFiles, SizeBeyond2GiBIsRead) {
  // Where a kept part file of a big package lets its part resume.
  TempDir dir;
  const std::wstring path = dir.File(L"big.part");
  // CREATE_NEW with share mode 0: the file is new in the fresh TempDir, and nothing else can open
  // it while this handle lives.
  Utils::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(file);
  DWORD ignored = 0;
  ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = 2 * kGiB + 512 * kMiB + 7;
  ASSERT_TRUE(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(::SetEndOfFile(file.get()));
  // Closes the handle first; with share mode 0 still in force, FileSize could not open the path.
  file.reset();
  EXPECT_EQ(Download::FileSize(path), size.QuadPart);
}

// ---- digests of the bytes as written ----------------------------------------------

std::string Md5Of(const std::string& bytes) {
  // Hex MD5 of the whole string, the form the URL segments in the table below carry.
  Utils::Md5Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.HexDigest();
}

// Expected record for bytes [offset, offset + size) of a file written from offset 0: the same
// offset serves as the index into the string and as the reported file offset.
Utils::WrittenRange RangeOf(const std::string& bytes, int64_t offset, int64_t size) {
  Utils::Sha256Hasher hasher;
  hasher.Update(bytes.data() + offset, static_cast<size_t>(size));
  return {offset, size, hasher.HexDigest()};
}

// The pieces end at 1, 301, 512, 768 and 1000, so one piece crosses the 256 boundary, others end
// exactly on it, and the last chunk is short. Chunks therefore fall at 0, 256, 512 and 768
// relative to the start, with sizes 256, 256, 256 and 232. They are reported at 5000 + i * 256,
// and each is hashed over its own bytes only.
TEST(WrittenDigests, ChunksSplitAtTheirBoundariesWhateverThePiecesWritten) {
  std::string bytes(1000, '\0');
  // A repeating pattern of period 251, not a multiple of 256, so no two chunks hold the same bytes
  // and a digest swapped between chunks would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  // Written at offset 5000 of a file in pieces that straddle the chunks of 256.
  Utils::ChunkedSha256 chunked(5000, 256);
  size_t at = 0;
  for (size_t piece : {1, 300, 211, 256, 232}) {
    chunked.Update(bytes.data() + at, piece);
    at += piece;
  }
  ASSERT_EQ(at, bytes.size());
  EXPECT_TRUE(chunked.Ok());
  EXPECT_EQ(chunked.Bytes(), 1000);
  const std::vector<Utils::WrittenRange> ranges = chunked.Ranges();
  ASSERT_EQ(ranges.size(), 4u);
  for (size_t i = 0; i < ranges.size(); ++i) {
    const int64_t size = i < 3 ? 256 : 232;
    const Utils::WrittenRange expected = RangeOf(bytes, static_cast<int64_t>(i) * 256, size);
    EXPECT_EQ(ranges[i].offset, 5000 + static_cast<int64_t>(i) * 256) << i;
    EXPECT_EQ(ranges[i].size, size) << i;
    EXPECT_EQ(ranges[i].sha256, expected.sha256) << i;
  }
  // A hasher that was never given a byte reports no ranges at all, not one empty range.
  EXPECT_TRUE(Utils::ChunkedSha256(0).Ranges().empty());
}

// Here size is 3145745 and half is 1572872, so the byte changed at size - 5 lies in the second
// part. Chunk is 262144, so cut is 1311720: five whole chunks plus 1000 bytes of the sixth.
TEST(WrittenDigests, CountOnlyWhenTheHeldBytesAreTheWrittenOnes) {
  if (!Utils::HasSha256Instructions())
    GTEST_SKIP() << "the digests of written bytes are used with SHA instructions only";
  // What the package holds once the write hold has let go.
  const std::string held(3 * 1024 * 1024 + 17, 'p');
  const int64_t size = static_cast<int64_t>(held.size());
  const int64_t half = size / 2;
  std::string changed = held;
  changed[size - 5] = 'q';
  const std::string md5 = Md5Of(held);
  const std::vector<Utils::WrittenRange> parts = {RangeOf(held, 0, half), RangeOf(held, half, size - half)};
  // Chunks of 256 KiB as written up to cut, where the MD5 of the written
  // bytes handed over to that of the held ones.
  const int64_t chunk = 256 * 1024;
  const int64_t cut = 5 * chunk + 1000;
  auto chunksUpTo = [&](const std::string& bytes, int64_t upTo) {
    Utils::ChunkedSha256 chunked(0, chunk);
    chunked.Update(bytes.data(), static_cast<size_t>(upTo));
    return chunked.Ranges();
  };
  std::string changedEarly = held;
  changedEarly[10] = 'q';

  // One way the downloader's record of its writes can stand against the bytes the read hold sees.
  struct Case {
    const char* name;
    std::string segment;
    bool writtenGiven;
    std::vector<Utils::WrittenRange> ranges;
    std::string writtenMd5;  // "hold": the written bytes before heldFrom, then the held ones
    bool matches;
    int64_t heldFrom = -1;  // -1: every byte was written into the MD5
  };
  // As the table expects, a match needs the written ranges to cover the held bytes from 0 with no
  // gap, each range's SHA-256 to equal the held bytes', and the written MD5 to equal the segment.
  // An empty written MD5 falls back to hashing the held bytes. In the last case the chunks stop at
  // 1048576 while heldFrom is 1311720, leaving bytes nobody hashed as written.
  const std::vector<Case> cases = {
      {"two parts written are the held bytes", md5, true, parts, md5, true},
      {"one part written is the held bytes", md5, true, {RangeOf(held, 0, size)}, md5, true},
      // The server's digest is that of the bytes written, but the disk holds
      // others by the time the read hold is taken.
      {"held bytes are not the written ones",
       Md5Of(changed),
       true,
       {RangeOf(changed, 0, half), RangeOf(changed, half, size - half)},
       Md5Of(changed),
       false},
      {"bytes held beyond the written ones", md5, true, {RangeOf(held, 0, half)}, md5, false},
      {"ranges that leave a gap", md5, true, {RangeOf(held, 0, half - 1), parts[1]}, md5, false},
      {"a part whose bytes were not all hashed", md5, true, {parts[0], {half, size - half, ""}}, md5, false},
      {"the written MD5 is not the named one", md5, true, parts, Md5Of(changed), false},
      // Our hashing failed, not the bytes: the held ones are read for it.
      {"the written MD5 could not be taken", md5, true, parts, "", true},
      {"the written MD5 could not be taken and the held bytes are not the named ones", Md5Of(changed), true, parts, "",
       false},
      {"MD5 of the held bytes when nothing was written", md5, false, {}, "", true},
      {"a SHA-256 segment is taken from the held bytes", RangeOf(held, 0, size).sha256, true, {}, "", true},
      {"the MD5 goes on over the held bytes after the written ones", md5, true, chunksUpTo(held, cut), "hold", true,
       cut},
      {"the held bytes after the written ones are not the named ones", Md5Of(changed), true, chunksUpTo(held, cut),
       "hold", false, cut},
      {"a chunk written early is not what is held", Md5Of(changedEarly), true, chunksUpTo(changedEarly, cut),
       Md5Of(changedEarly), false, cut},
      {"written chunks that end before the held bytes begin", md5, true, chunksUpTo(held, 4 * chunk), "hold", false,
       cut},
  };
  TempDir dir;
  const std::wstring path = dir.File(L"package.exe");
  // The package is written once through a write hold, which is then turned into a read hold. Every
  // case checks the same held bytes on the same handle.
  std::unique_ptr<Utils::HeldFile> file = Utils::HeldFile::OpenForWriting(path, Utils::HeldFile::Create::kTruncate);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Append(held.data(), held.size()));
  file = Utils::HeldFile::ReopenForReading(std::move(file));
  ASSERT_TRUE(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    Download::WrittenDigests written;
    written.ranges = c.ranges;
    // The -1 default means the written MD5 covers the whole file.
    written.heldFrom = c.heldFrom < 0 ? size : c.heldFrom;
    // Counts how often the check asks for the written MD5. For "hold" it acts like a downloader
    // whose MD5 ran over the written bytes up to heldFrom (copied from memory) and then went on
    // over the handle from there. A failed read yields an empty digest. written is captured by
    // reference, so heldFrom is read when the callback runs.
    written.md5 = [&](HANDLE handle) {
      ++asked;
      if (c.writtenMd5 != "hold") return c.writtenMd5;
      Utils::Md5Hasher hasher;
      hasher.Update(held.data(), static_cast<size_t>(written.heldFrom));
      return Utils::HashHandleFrom(handle, written.heldFrom, hasher) ? hasher.HexDigest() : std::string();
    };
    // An empty publisher policy leaves the digest as the only check. Passing nullptr when nothing
    // was written makes the check hash the held bytes itself.
    const Download::PackageVerdict verdict = Download::CheckPackage(
        file->Handle(), path, c.segment, Utils::PublisherPolicy{}, c.writtenGiven ? &written : nullptr);
    // Every segment here is an MD5 or SHA-256 hex string, so a digest is always named.
    EXPECT_TRUE(verdict.digestNamed);
    EXPECT_EQ(verdict.digestMatches, c.matches);
    // Always asked when given: the downloader's hashing is waited for.
    EXPECT_EQ(asked, c.writtenGiven ? 1 : 0);
  }
}

// ---- downloads ---------------------------------------------------------------------

std::string Opts(const std::string& id, int64_t size, const std::string& extra = "") {
  // Ids get an "mt_" prefix, which is why ServerLog is queried with "mt_" + name below. The seed
  // is derived from the size exactly as BodyOf derives it, so the expected body is the one the
  // server sends.
  return "id=mt_" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(size % 89 + 5) +
         (extra.empty() ? "" : "," + extra);
}

std::string BodyOf(int64_t size) { return Body(size, size % 89 + 5); }

// The path where the test expects part index to be kept: the package path followed by "_" and the
// index, such as package.exe_0.
std::wstring PartFile(const std::wstring& save, int index) { return save + L"_" + std::to_wstring(index); }

// Starts the downloader again from the test thread after each run whose last event is
// DL_CODE_RETRY, up to maxRuns runs. WaitForRunEnds counts runs from the first, so the n-th wait
// is for n ended runs. It stops at a run that ends any other way, or at a timeout.
std::vector<Event> RunToEnd(CDownloader& downloader, EventLog& log, size_t maxRuns = 3) {
  for (size_t run = 1; run <= maxRuns; ++run) {
    downloader.Start();
    if (!log.WaitForRunEnds(run, kRunTimeoutMs)) break;
    if (log.Events().back().code != InstallEventCode::DL_CODE_RETRY) break;
  }
  return log.Events();
}

// Splits the log into runs with RunEvents until an index yields nothing, giving one code string
// per run, such as {"1001 1006 1005", "1001 1006 1004"}.
std::vector<std::string> RunCodes(const std::vector<Event>& events) {
  std::vector<std::string> runs;
  for (size_t i = 0;; ++i) {
    const std::vector<Event> run = RunEvents(events, i);
    if (run.empty()) break;
    runs.push_back(Codes(run));
  }
  return runs;
}

// The two parts are requested at the same time, so their Range headers can reach the server in
// either order; both sides are sorted before comparing.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct MtCase {
  // Also the server id suffix and the test name.
  const char* name;
  int64_t size;
  std::string extra;
  // The event codes of each run, in order.
  std::vector<std::string> runs;
  // The value of the very last event: 0.0, or the curl code of the failing transfers when the
  // retry budget ran out.
  double endValue;
  std::vector<std::string> ranges;  // every body request's Range, in any order; empty: not checked
  int gets;                         // -1: not checked
  // The text the last notice must carry (with value 0); empty means no notice is checked.
  std::wstring notice;
};

class MtDownloaderCases : public ::testing::TestWithParam<MtCase> {};

TEST_P(MtDownloaderCases, EventsRequestsAndPackage) {
  const MtCase& c = GetParam();
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  {
    // Scoped so that the destructor has run before the checks after the block that no part file is
    // left.
    CMTCurlDownloader downloader(log.Callback(), WUrl(Opts(c.name, c.size, c.extra)), save);
    downloader.SetPatience(kQuickPatience);
    const std::vector<Event> events = RunToEnd(downloader, log);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(RunCodes(events), c.runs) << Describe(events);
    EXPECT_EQ(ProgressFault(events), "");
    EXPECT_EQ(events.back().value, c.endValue);
    EXPECT_EQ(events.back().text, L"LibCurl");
    if (!c.notice.empty()) {
      const Event* notice = Last(events, InstallEventCode::DL_CODE_NOTICE);
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->text, c.notice);
      EXPECT_EQ(notice->value, 0.0);
    }
    const std::vector<Request> serverLog = ServerLog("mt_" + std::string(c.name));
    if (!c.ranges.empty()) {
      EXPECT_EQ(Sorted(GetRanges(serverLog)), Sorted(c.ranges));
    }
    if (c.gets >= 0) {
      EXPECT_EQ(static_cast<int>(Gets(serverLog).size()), c.gets);
    }

    // The package must exist exactly when the last event is DOWNLOAD_SUCCESS.
    const bool success = events.back().code == InstallEventCode::DOWNLOAD_SUCCESS;
    EXPECT_EQ(Exists(save), success);
    if (success) {
      std::string data;
      ASSERT_TRUE(ReadFileBytes(save, data));
      EXPECT_EQ(Difference(data, BodyOf(c.size)), "");
      EXPECT_FALSE(Exists(PartFile(save, 0)));
      EXPECT_FALSE(Exists(PartFile(save, 1)));
    }
    // Whatever happened, no part file ever holds a byte that differs from the body.
    const std::string body = BodyOf(c.size);
    // Gives each part's start in the body, so a kept part file is compared with the body from
    // there. Part files that cannot be read are skipped.
    const std::vector<PartRange> parts = CMTCurlDownloader::SplitParts(c.size);
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string data;
      if (!ReadFileBytes(PartFile(save, static_cast<int>(i)), data)) continue;
      EXPECT_EQ(Difference(data, body.substr(parts[i].start, data.size())), "") << "part " << i;
    }
  }
  EXPECT_FALSE(Exists(PartFile(save, 0)));
  EXPECT_FALSE(Exists(PartFile(save, 1)));
}

// Notice texts the cases expect verbatim: kNoDigest with digest=none, kBadDigest where the digest
// check fails.
const std::wstring kNoDigest = L"mtcurl获取url-md5失败";
const std::wstring kBadDigest = L"mtcurl文件md5校验失败";

// Counts of GETs in the table: server_error_budget is one part × 7 transfers × 2 attempts = 14,
// and partial_file_budget is 13 × 2 = 26. silent_for_ever is 2 parts × 3 transfers × 2 attempts =
// 12. A corrupted part costs 4 because the failed digest throws away both parts. Resumed ranges
// start after the kept bytes: 10485760 + 3000000 = 13485760, and 10485760 + 100000 = 10585760.
// Probe failures send no GET at all.
INSTANTIATE_TEST_SUITE_P(
    Server, MtDownloaderCases,
    ::testing::Values(
        MtCase{"one_part_below_20MiB", 20971519, "", {"1001 1003"}, 0.0, {"bytes=0-20971518"}, 1, L""},
        MtCase{"two_parts_at_20MiB",
               20971520,
               "",
               {"1001 1003"},
               0.0,
               {"bytes=0-10485759", "bytes=10485760-20971519"},
               2,
               L""},
        MtCase{"two_parts_above_20MiB",
               20971521,
               "",
               {"1001 1003"},
               0.0,
               {"bytes=0-10485759", "bytes=10485760-20971520"},
               2,
               L""},
        MtCase{"no_digest_segment", kMiB, "digest=none", {"1001 1006 1003"}, 0.0, {}, 1, kNoDigest},
        MtCase{
            "wrong_digest_twice", kMiB, "digest=wrong", {"1001 1006 1005", "1001 1006 1004"}, 0.0, {}, 2, kBadDigest},
        MtCase{"part0_corrupted_once",
               20971521,
               "getlo=flip1000",
               {"1001 1006 1005", "1001 1003"},
               0.0,
               {},
               4,
               kBadDigest},
        MtCase{"part1_corrupted_once",
               20971521,
               "gethi=flip15000000",
               {"1001 1006 1005", "1001 1003"},
               0.0,
               {},
               4,
               kBadDigest},
        MtCase{"probe_404", kMiB, "head=404", {"1001 1004"}, 0.0, {}, 0, L""},
        MtCase{"no_length_probed", kMiB, "nolen=1", {"1001 1004"}, 0.0, {}, 0, L""},
        // 2 units per failure: 7 transfers a part and attempt.
        MtCase{"server_error_budget",
               kMiB,
               "then=s500",
               {"1001 1005", "1001 1004"},
               CURLE_HTTP_RETURNED_ERROR,
               {},
               14,
               L""},
        // 1 unit per partial transfer: 13 transfers a part and attempt.
        MtCase{
            "partial_file_budget", kMiB, "then=drop1000", {"1001 1005", "1001 1004"}, CURLE_PARTIAL_FILE, {}, 26, L""},
        MtCase{"part_fails_twice_then_works", 20971521, "gethi=s503x2", {"1001 1003"}, 0.0, {}, 4, L""},
        MtCase{"part_dropped_resumes",
               20971521,
               "gethi=drop3000000",
               {"1001 1003"},
               0.0,
               {"bytes=0-10485759", "bytes=10485760-20971520", "bytes=13485760-20971520"},
               3,
               L""},
        // A part answer that ends early without a length is resumed, not taken.
        MtCase{"part_cut_without_length",
               20971521,
               "gethi=cut3000000",
               {"1001 1003"},
               0.0,
               {"bytes=0-10485759", "bytes=10485760-20971520", "bytes=13485760-20971520"},
               3,
               L""},
        // Bytes past the end of a part are never written; the part is complete.
        MtCase{"part_sent_too_long", 20971521, "gethi=over5000", {"1001 1003"}, 0.0, {}, 2, L""},
        // Within the patience nothing is retried: a slow first byte, one silence.
        MtCase{"part_slow_first_byte", 20971521, "gethi=wait1", {"1001 1003"}, 0.0, {}, 2, L""},
        MtCase{"part_one_silence", 20971521, "gethi=quiet100000.1", {"1001 1003"}, 0.0, {}, 2, L""},
        // A server that never answers costs a part 6 units a transfer: three
        // transfers per part, and one whole retry.
        MtCase{"silent_for_ever",
               20971521,
               "then=hang",
               {"1001 1005", "1001 1004"},
               CURLE_OPERATION_TIMEDOUT,
               {},
               12,
               L""},
        // A stalled part fails once its silence has lasted the bound, and resumes.
        MtCase{"part_stalls_once",
               20971521,
               "gethi=stall100000",
               {"1001 1003"},
               0.0,
               {"bytes=0-10485759", "bytes=10485760-20971520", "bytes=10585760-20971520"},
               3,
               L""},
        // A server that ignores ranges or answers another one is never
        // appended to a part: those parts fail.
        MtCase{"ranges_ignored", 20971521, "then=full", {"1001 1005", "1001 1004"}, CURLE_RANGE_ERROR, {}, -1, L""},
        MtCase{
            "ranges_shifted", 20971521, "then=shift1000", {"1001 1005", "1001 1004"}, CURLE_RANGE_ERROR, {}, -1, L""}),
    [](const ::testing::TestParamInfo<MtCase>& tested) { return std::string(tested.param.name); });

// With a single part answered 500 every time, an attempt makes 7 GETs. Each gap between them must
// be at least 390 ms, 10 ms of slack under the pause for timer granularity.
TEST(MtDownloader, RetriesOfAPartPause400ms) {
  TempDir dir;
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("pauses", kMiB, "then=s500")), dir.File(L"package.exe"));
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  const std::vector<Request> gets = Gets(ServerLog("mt_pauses"));
  ASSERT_EQ(gets.size(), 7u);
  for (size_t i = 1; i < gets.size(); ++i) EXPECT_GE(gets[i].ms - gets[i - 1].ms, 390.0) << i;
}

// Each of the first three GETs is dropped after 1000 bytes. Every resume starts at the part file's
// length, so the ranges step by 1000 until the fourth GET completes. With one part, the server log
// order is the request order.
TEST(MtDownloader, ResumedTransfersOfAPartContinueWhereItsFileEnds) {
  TempDir dir;
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("part_resume", kMiB, "get=drop1000x3")),
                               dir.File(L"package.exe"));
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(
      GetRanges(ServerLog("mt_part_resume")),
      (std::vector<std::string>{"bytes=0-1048575", "bytes=1000-1048575", "bytes=2000-1048575", "bytes=3000-1048575"}));
}

// digest=none keeps the attempt going past the probe. Every GET fails, so each half is asked for 7
// times with its full 64-bit range, and the attempt ends in a retry with no progress.
TEST(MtDownloader, PackagesOf2GiBAndMoreAreProbedAndRequestedWhole) {
  // A 3 GiB package whose transfers all fail: the probed length and the
  // ranges asked for show that nothing is cut to 32 bits.
  TempDir dir;
  EventLog log;
  auto downloader = std::make_unique<CMTCurlDownloader>(
      log.Callback(), WUrl(Opts("three_gib", 3 * kGiB, "digest=none,then=s500")), dir.File(L"package.exe"));
  downloader->Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1005");
  const std::vector<std::string> ranges = GetRanges(ServerLog("mt_three_gib"));
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=0-1610612735"), 7);
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=1610612736-3221225471"), 7);
}

// With no progress reported before the failure, nothing is kept for a resume, unlike the
// MtResumeCases below.
TEST(MtDownloader, FailureBeforeProgressDeletesThePartFiles) {
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("fail_early", 20971521, "then=s500")), save);
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1005");
  EXPECT_EQ(ProgressCount(log.Events()), 0u);
  EXPECT_FALSE(Exists(PartFile(save, 0)));
  EXPECT_FALSE(Exists(PartFile(save, 1)));
}

// A first attempt that fails after progress keeps its part files (a part
// gets some bytes, then fails until its budget is spent: 1 unit for the cut,
// 2 for each of seven 500s); the second attempt resumes each part from what
// its file holds. Between the attempts the files stay held: nobody, not even
// this test, can change them.
struct ResumeCase {
  // Also the suffix of the server id.
  const char* name;
  std::string plan;    // the server's answers to the first attempt's parts
  int64_t part0After;  // bytes kept in each part file
  int64_t part1After;
  std::vector<std::string> ranges;  // the second attempt's requests
};

class MtResumeCases : public ::testing::TestWithParam<ResumeCase> {};

// rate=2097152 slows the transfer so that the first attempt reports progress before its parts
// fail, which is the condition for keeping part files.
TEST_P(MtResumeCases, SecondAttemptRequestsOnlyWhatIsMissing) {
  const ResumeCase& c = GetParam();
  const int64_t size = 20971521;  // parts 0-10485759 and 10485760-20971520
  const std::string body = BodyOf(size);
  const std::string id = std::string("resume_") + c.name;
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts(id, size, "rate=2097152," + c.plan)), save);
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  ASSERT_EQ(Codes(log.Events()), "1001 1005") << Describe(log.Events());
  ASSERT_GE(ProgressCount(log.Events()), 1u);
  EXPECT_EQ(SizeOf(PartFile(save, 0)), c.part0After);
  EXPECT_EQ(SizeOf(PartFile(save, 1)), c.part1After);
  // Counted now, so that the first attempt's requests can be cut from the log below.
  const size_t firstAttemptGets = Gets(ServerLog("mt_" + id)).size();

  // Both a write and a delete must fail, showing that the downloader still holds the part files
  // between attempts.
  for (int part = 0; part < 2; ++part) {
    EXPECT_FALSE(WriteFileBytes(PartFile(save, part), "changed")) << "part " << part;
    EXPECT_FALSE(::DeleteFileW(PartFile(save, part).c_str())) << "part " << part;
  }
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(2, kRunTimeoutMs));
  const std::vector<Event> second = RunEvents(log.Events(), 1);
  EXPECT_EQ(Codes(second), "1001 1003") << Describe(second);

  std::vector<std::string> ranges = GetRanges(ServerLog("mt_" + id));
  // Cutting GetRanges by the GET count relies on every GET carrying a Range, and on the log
  // keeping arrival order.
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<long>(firstAttemptGets));
  EXPECT_EQ(Sorted(ranges), Sorted(c.ranges));
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, body), "");
}

// Resumes start at part start plus kept bytes: 0 + 3000000, and 10485760 + 3000000 = 13485760. A
// complete part 0 (10485760 bytes) asks for nothing, and part 1 then starts at 10485760 + 1000 =
// 10486760. Keeping 10485759 of 10485760 leaves the one-byte range 10485759-10485759.
INSTANTIATE_TEST_SUITE_P(Server, MtResumeCases,
                         ::testing::Values(ResumeCase{"both_parts_resume",
                                                      "getlo=drop3000000+s500x7,gethi=drop3000000+s500x7",
                                                      3000000,
                                                      3000000,
                                                      {"bytes=3000000-10485759", "bytes=13485760-20971520"}},
                                           // A part whose file is complete makes no request.
                                           ResumeCase{"part0_complete_part1_1000",
                                                      "getlo=ok,gethi=drop1000+s500x7",
                                                      10485760,
                                                      1000,
                                                      {"bytes=10486760-20971520"}},
                                           // The last block of a part is a single byte.
                                           ResumeCase{"part0_one_byte_missing",
                                                      "getlo=drop10485759+s500x7,gethi=ok",
                                                      10485759,
                                                      10485761,
                                                      {"bytes=10485759-10485759"}}),
                         [](const ::testing::TestParamInfo<ResumeCase>& tested) {
                           return std::string(tested.param.name);
                         });

// The bar across a retry, on a server slow enough for every run to report
// progress: within a run it only rises; a run that resumes from kept part
// files goes on from where the last one stood; only a run whose bytes were
// thrown away (the digest failed) starts over.
struct ProgressRetryCase {
  // Also the server id suffix.
  const char* name;
  std::string plan;
  std::vector<std::string> runs;
  // True when the second run's first progress must lie below the first run's last; false when it
  // must lie above.
  bool startsOver;
};

class MtProgressAcrossRetries : public ::testing::TestWithParam<ProgressRetryCase> {};

TEST_P(MtProgressAcrossRetries, RisesWithinARunAndStartsOverOnlyWithoutKeptBytes) {
  const ProgressRetryCase& c = GetParam();
  TempDir dir;
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts(std::string("progress_") + c.name, 20971521, c.plan)),
                               dir.File(L"package.exe"));
  const std::vector<Event> events = RunToEnd(downloader, log);
  ASSERT_EQ(RunCodes(events), c.runs) << Describe(events);
  EXPECT_EQ(ProgressFault(events), "") << Describe(events);
  const std::vector<Event> first = RunEvents(events, 0), second = RunEvents(events, 1);
  ASSERT_GE(ProgressCount(first), 1u) << Describe(events);
  ASSERT_GE(ProgressCount(second), 1u) << Describe(events);
  // The asserts above guarantee that both runs report progress, so neither starting value survives
  // the loops.
  double firstLast = 0.0, secondFirst = -1.0;
  for (const Event& e : first) {
    if (e.code == InstallEventCode::DL_CODE_PROGRESS) firstLast = e.value;
  }
  for (const Event& e : second) {
    if (e.code == InstallEventCode::DL_CODE_PROGRESS && secondFirst < 0) secondFirst = e.value;
  }
  if (c.startsOver) {
    EXPECT_LT(secondFirst, firstLast) << Describe(events);
  } else {
    EXPECT_GT(secondFirst, firstLast) << Describe(events);
  }
}

// "resumed" keeps the part files after part 1's cut and 500s, so the second run continues. In
// "digest_failed" a flipped byte in part 0 fails the digest, and the bytes are discarded.
INSTANTIATE_TEST_SUITE_P(
    Server, MtProgressAcrossRetries,
    ::testing::Values(
        ProgressRetryCase{"resumed", "rate=4194304,gethi=drop3000000+s500x7", {"1001 1005", "1001 1003"}, false},
        ProgressRetryCase{"digest_failed", "rate=4194304,getlo=flip1000", {"1001 1006 1005", "1001 1003"}, true}),
    [](const ::testing::TestParamInfo<ProgressRetryCase>& tested) { return std::string(tested.param.name); });

// A package of 20971521 bytes, so both parts feed one progress stream.
TEST(MtDownloader, CleanDownloadSendsTheTableEvents) {
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("clean_events", 20971521, "rate=4194304")), save);
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  const std::vector<Event> events = log.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().code, InstallEventCode::DL_CODE_START);
  EXPECT_EQ(events.front().value, 1.0);
  EXPECT_EQ(events.front().text, L"");
  EXPECT_EQ(events.back().code, InstallEventCode::DOWNLOAD_SUCCESS);
  EXPECT_EQ(events.back().value, 0.0);
  EXPECT_EQ(events.back().text, L"LibCurl");
  EXPECT_EQ(ProgressFault(events), "");
  ASSERT_GE(ProgressCount(events), 2u) << Describe(events);
  // Both parts pass through one gate: at most one report per calendar
  // second, each a whole point above the one before.
  double lastValue = 0.0;
  int64_t lastSecond = -1;
  // Everything between the first and the last event must be progress. The first report must
  // already be at least 0.01, since lastValue starts at 0; the 1e-12 tolerance absorbs
  // floating-point rounding.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].code, InstallEventCode::DL_CODE_PROGRESS);
    EXPECT_GE(events[i].value - lastValue, 0.01 - 1e-12);
    EXPECT_GT(events[i].second, lastSecond);
    lastValue = events[i].value;
    lastSecond = events[i].second;
  }
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, BodyOf(20971521)), "");
}

TEST(MtDownloader, CurlNotReady) {
  TempDir dir;
  EventLog log;
  {
    // Built with false as its last argument: its one run ends 1001 1004 with value 0 and no
    // request reaches the server. Destroyed inside the block before the log is read.
    CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("curl_not_ready", kMiB)), dir.File(L"package.exe"), false);
    downloader.Start();
    EXPECT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  }
  const std::vector<Event> events = log.Events();
  ASSERT_EQ(Codes(events), "1001 1004");
  EXPECT_EQ(events.back().value, 0.0);
  EXPECT_TRUE(ServerLog("mt_curl_not_ready").empty());
}

// The probe needs an HTTP status, which a file URL does not have, so the run fails before any
// transfer.
TEST(MtDownloader, FileUrlHasNoStatusAndFailsTheProbe) {
  TempDir dir;
  const std::wstring source = dir.File(L"source.bin");
  ASSERT_TRUE(WriteFileBytes(source, BodyOf(kMiB)));
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), FileUrl(source), dir.File(L"package.exe"));
  downloader.Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1004");
  EXPECT_EQ(log.Events().back().value, 0.0);
}

// The folder does not exist, so the part file cannot be opened. Each of the two runs fails before
// any GET, and the last one ends with value -2.
TEST(MtDownloader, PartFileThatCannotBeOpened) {
  TempDir dir;
  EventLog log;
  CMTCurlDownloader downloader(log.Callback(), WUrl(Opts("part_cannot_open", kMiB)), dir.File(L"missing\\package.exe"));
  RunToEnd(downloader, log);
  EXPECT_EQ(RunCodes(log.Events()), (std::vector<std::string>{"1001 1005", "1001 1004"}));
  EXPECT_EQ(log.Events().back().value, -2.0);
  EXPECT_TRUE(Gets(ServerLog("mt_part_cannot_open")).empty());
}

// downloader is captured by reference and assigned before the first Start, so the callback only
// ever sees it set. The retry's Start is called from inside the callback.
TEST(MtDownloader, RestartFromInsideTheCallback) {
  TempDir dir;
  EventLog log;
  InstallEventCallback record = log.Callback();
  std::unique_ptr<CMTCurlDownloader> downloader;
  downloader = std::make_unique<CMTCurlDownloader>(
      [&](int32_t code, double value, const std::wstring& text) {
        record(code, value, text);
        if (code == InstallEventCode::DL_CODE_RETRY) downloader->Start();
      },
      WUrl(Opts("restart_inside", kMiB, "digest=wrong")), dir.File(L"package.exe"));
  downloader->Start();
  ASSERT_TRUE(log.WaitForRunEnds(2, kRunTimeoutMs));
  EXPECT_EQ(Codes(log.Events()), "1001 1006 1005 1001 1006 1004");
  // Destroyed after both runs have ended, so no run is stopped here.
  downloader.reset();
}

// ---- destruction while an attempt runs -------------------------------------------

class MtDownloaderStop : public ::testing::TestWithParam<StopCase> {};

// 20971521 bytes, so two parts are in flight when the downloader is destroyed; neither the package
// nor any part file may remain.
TEST_P(MtDownloaderStop, StopsWaitsAndLeavesNothing) {
  const StopCase& c = GetParam();
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  EventLog log;
  ExpectStopsAtOnce(
      [&] { return std::make_unique<CMTCurlDownloader>(log.Callback(), WUrl(Opts(c.name, 20971521, c.extra)), save); },
      log, c);
  EXPECT_FALSE(Exists(save));
  EXPECT_FALSE(Exists(PartFile(save, 0)));
  EXPECT_FALSE(Exists(PartFile(save, 1)));
}

// Each plan keeps the attempt busy in a different place: a rate-limited body, a stalled body, a
// stalled probe, and the pause between transfers answered 500.
INSTANTIATE_TEST_SUITE_P(
    Server, MtDownloaderStop,
    ::testing::Values(StopCase{"stop_during_transfer", "rate=1048576", InstallEventCode::DL_CODE_PROGRESS, 0},
                      StopCase{"stop_during_stall", "then=stall100000", 0, 1500},
                      StopCase{"stop_during_stalled_probe", "head=stall", 0, 1500},
                      StopCase{"stop_during_retry_pause", "then=s500", 0, 1000}),
    [](const ::testing::TestParamInfo<StopCase>& tested) { return std::string(tested.param.name); });

}  // namespace
