// Parts kept between runs: a downloader made with a resume folder finds
// there what an earlier run left (part files and their record), continues
// it when its probe finds the same package, and throws it away otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/curl_client.h"
#include "download/curl_downloader.h"
#include "download/download_util.h"
#include "download/mt_curl_downloader.h"
#include "download/resume_record.h"
#include "download_test_support.h"
#include "test_support.h"

using namespace dltest;

namespace {

constexpr DWORD kRunTimeoutMs = 90000;
constexpr uint64_t kSeed = 29;

// ---- the record ------------------------------------------------------------------

ResumeRecord SampleRecord() {
  ResumeRecord record;
  record.url = "http://127.0.0.1:8080/dl/x/files/0123456789abcdef0123456789abcdef/p.exe";
  record.md5 = "0123456789abcdef0123456789abcdef";
  record.length = 20971521;
  record.validators.etag = "\"v1\"";
  record.validators.lastModified = "Mon, 14 Dec 2026 01:00:00 GMT";
  record.parts = {{0, 10485759}, {10485760, 20971520}};
  return record;
}

TEST(ResumeRecord, ReadsWhatItWritesAndRefusesAnythingElse) {
  const std::string good = SampleRecord().Serialize();
  ResumeRecord read;
  ASSERT_TRUE(ResumeRecord::Parse(good, read));
  EXPECT_EQ(read.Serialize(), good);
  EXPECT_TRUE(read.ContinuedBy(SampleRecord()));

  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } garbage[] = {
      {"empty", ""},
      {"no_header", good.substr(good.find('\n') + 1)},
      {"other_version", replaced("lumavox-resume 1", "lumavox-resume 2")},
      {"cut_short", good.substr(0, good.size() - 10)},
      {"md5_upper_case", replaced("md5 0123456789abcdef", "md5 0123456789ABCDEF")},
      {"md5_short", replaced("md5 0123456789abcdef", "md5 0123456789abcde")},
      {"length_negative", replaced("length 20971521", "length -1")},
      {"length_not_a_number", replaced("length 20971521", "length 2e7")},
      {"field_twice", good + "md5 0123456789abcdef0123456789abcdef\n"},
      {"unknown_field", good + "mirror x\n"},
      {"gap_between_parts", replaced("part 10485760", "part 10485761")},
      {"parts_short_of_length", replaced("20971520\n", "20971519\n")},
      {"control_character", replaced("\"v1\"", "\"v\x01\"")},
      {"carriage_returns", replaced("\n", "\r\n")},
      {"too_long", good + std::string(ResumeRecord::kMaxBytes, '#')},
  };
  for (const auto& g : garbage) {
    ResumeRecord out;
    EXPECT_FALSE(ResumeRecord::Parse(g.text, out)) << g.name;
  }
}

// What a probe finds now against what was recorded: the digest, the length
// and the layout must agree, and each validator the server names now.
TEST(ResumeRecord, ContinuedOnlyByTheSamePackage) {
  const ResumeRecord recorded = SampleRecord();
  const struct {
    const char* name;
    void (*change)(ResumeRecord&);
    bool continued;
  } cases[] = {
      {"same", [](ResumeRecord&) {}, true},
      {"other_url_same_package", [](ResumeRecord& r) { r.url = "http://mirror/x/p.exe"; }, true},
      {"server_names_no_validator", [](ResumeRecord& r) { r.validators = ServerValidators(); }, true},
      {"other_md5", [](ResumeRecord& r) { r.md5[0] = '1'; }, false},
      {"other_length", [](ResumeRecord& r) { r.length += 1; }, false},
      {"other_layout",
       [](ResumeRecord& r) {
         r.parts = {{0, 20971520}};
       },
       false},
      {"other_etag", [](ResumeRecord& r) { r.validators.etag = "\"v2\""; }, false},
      {"other_date", [](ResumeRecord& r) { r.validators.lastModified = "Tue, 15 Dec 2026 01:00:00 GMT"; }, false},
  };
  for (const auto& c : cases) {
    ResumeRecord now = recorded;
    c.change(now);
    EXPECT_EQ(recorded.ContinuedBy(now), c.continued) << c.name;
  }
  ResumeRecord withoutDigest = recorded;
  withoutDigest.md5.clear();
  EXPECT_FALSE(withoutDigest.ContinuedBy(withoutDigest)) << "a package not named by its digest is never continued";
}

TEST(ServerValidators, IfRangeTakesAStrongTagElseTheDate) {
  EXPECT_EQ((ServerValidators{"\"a\"", "Mon, 14 Dec 2026 01:00:00 GMT"}.IfRange()), "\"a\"");
  EXPECT_EQ((ServerValidators{"W/\"a\"", "Mon, 14 Dec 2026 01:00:00 GMT"}.IfRange()), "Mon, 14 Dec 2026 01:00:00 GMT");
  EXPECT_EQ((ServerValidators{"W/\"a\"", ""}.IfRange()), "");
  EXPECT_EQ((ServerValidators{"", ""}.IfRange()), "");
}

// ---- between two runs --------------------------------------------------------

// Empties a folder but for the links the build planted in it.
void EmptyBut(const std::wstring& folder, const std::wstring& keep) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && name != keep) ::DeleteFileW((folder + L"\\" + name).c_str());
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

enum class Leftover {
  kKept,            // the parts and a record of the same package
  kOtherMd5,        // a record of another package
  kOversizedPart,   // a part file longer than its range
  kGarbageRecord,   // a record that cannot be read
  kPartIsLink,      // the first part's name is a link (to a folder outside)
  kPartIsHardLink,  // the first part file has another name outside
};

struct ResumeCase {
  const char* name;
  int type;  // 1 single connection, 3 segmented
  Leftover leftover;
  std::string server;  // server options of the second run
  std::string etag;    // the ETag the earlier run recorded ("" none)
  // The Range headers of the body requests, in order (segmented: sorted),
  // and which of them carried If-Range.
  std::vector<std::string> ranges;
  std::vector<bool> ifRange;
};

class ResumeCases : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeCases, RequestsOfTheSecondRun) {
  const ResumeCase& c = GetParam();
  const bool segmented = c.type == 3;
  const int64_t size = segmented ? 20971521 : 2 * 1024 * 1024;
  const std::string body = Body(size, kSeed);
  const std::string id = std::string("resume_") + c.name;
  const std::string opts = "id=" + id + ",size=" + std::to_string(size) + ",seed=" + std::to_string(kSeed) +
                           (c.server.empty() ? "" : "," + c.server);

  TempDir run;
  TempDir own;
  // A link can only be planted by the build (Wine makes none): those cases
  // work in the build's folders beside what the links lead to.
  const bool linked = c.leftover == Leftover::kPartIsLink || c.leftover == Leftover::kPartIsHardLink;
  const std::string linkFolder = std::string("tests/download/resume_links/") + (segmented ? "mt" : "single") +
                                 (c.leftover == Leftover::kPartIsHardLink ? "_hard" : "");
  const std::wstring folder = linked ? test::BuildPath(linkFolder) : own.Path();
  const std::wstring linkName = segmented ? L"package.exe_0" : L"package.exe.part";
  EmptyBut(folder, linkName);
  const std::wstring save = run.File(L"package.exe");
  const std::wstring base = folder + L"\\package.exe";

  // What the earlier run left: part 0 holds 3,000,000 bytes (the single
  // part 700,000), part 1 1,000,000.
  ResumeRecord record;
  record.url = Url(opts, "files/" + Md5Hex(body) + "/lumavoxapp_setup.exe");
  record.md5 = Md5Hex(body);
  record.length = size;
  record.validators.etag = c.etag;
  std::vector<std::wstring> partPaths;
  std::vector<int64_t> kept;
  if (segmented) {
    for (const auto& range : CMTCurlDownloader::SplitParts(size)) record.parts.push_back({range.start, range.end});
    partPaths = {CMTCurlDownloader::PartPath(base, 0), CMTCurlDownloader::PartPath(base, 1)};
    kept = {3000000, 1000000};
  } else {
    record.parts.push_back({0, size - 1});
    partPaths = {base + L".part"};
    kept = {700000};
  }
  const std::wstring recordPath =
      segmented ? CMTCurlDownloader::ResumeRecordPath(base) : CurlClient::ResumeRecordPath(base + L".part");
  if (c.leftover == Leftover::kOtherMd5) record.md5 = Md5Hex(body + "x");
  ASSERT_TRUE(record.Save(recordPath));
  if (c.leftover == Leftover::kGarbageRecord) {
    ASSERT_TRUE(WriteFileBytes(recordPath, "lumavox-resume 1\nurl x\n"));
  }
  for (size_t i = 0; i < partPaths.size(); ++i) {
    if (linked && i == 0) continue;
    const int64_t start = static_cast<int64_t>(record.parts[i].start);
    std::string bytes = body.substr(static_cast<size_t>(start), static_cast<size_t>(kept[i]));
    if (c.leftover == Leftover::kOversizedPart && i == 0)
      bytes = body.substr(static_cast<size_t>(start), static_cast<size_t>(record.parts[0].end - start + 1)) + "x";
    ASSERT_TRUE(WriteFileBytes(partPaths[i], bytes));
  }
  // What the links lead to: a file in a folder, and a file with a second name.
  const std::wstring decoyPath =
      test::BuildPath(c.leftover == Leftover::kPartIsLink ? "tests/download/resume_links/decoy_folder/inside.bin"
                                                          : "tests/download/resume_links/decoy.bin");
  std::string decoy;
  if (linked) {
    ASSERT_TRUE(ReadFileBytes(decoyPath, decoy)) << "the build plants the links and what they lead to";
    ASSERT_EQ(Download::PlainFileSize(partPaths[0]), Download::kNotAPlainFile) << "the build plants the link";
  }

  EventLog log;
  std::unique_ptr<CDownloader> downloader;
  if (segmented) {
    downloader = std::make_unique<CMTCurlDownloader>(log.Callback(), WUrl(opts), save, true, folder);
  } else {
    downloader = std::make_unique<CCurlDownloader>(log.Callback(), WUrl(opts), save, nullptr, folder);
  }
  downloader->Start();
  ASSERT_TRUE(log.WaitForRunEnds(1, kRunTimeoutMs));
  const std::vector<Event> events = log.Events();
  ASSERT_EQ(Codes(events), "1001 1003") << Describe(events);
  EXPECT_EQ(ProgressFault(events), "");
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, body), "");

  std::vector<Request> gets = Gets(ServerLog(id));
  if (segmented) {
    // Both parts run side by side: their order is the server's.
    std::stable_sort(gets.begin(), gets.end(), [](const Request& a, const Request& b) { return a.range < b.range; });
  }
  std::vector<std::string> ranges;
  std::vector<bool> ifRange;
  for (const Request& r : gets) {
    ranges.push_back(r.range);
    ifRange.push_back(!r.ifRange.empty());
    if (!r.ifRange.empty()) {
      EXPECT_EQ(r.ifRange, c.etag);
    }
  }
  EXPECT_EQ(ranges, c.ranges);
  EXPECT_EQ(ifRange, c.ifRange);
  // A download that continues shows what it kept from its first report on.
  if (!c.ifRange.empty() && c.ifRange.back() && c.leftover == Leftover::kKept &&
      c.server.find("headetag") == std::string::npos) {
    int64_t keptBytes = 0;
    for (int64_t k : kept) keptBytes += k;
    const Event* first = nullptr;
    for (const Event& e : events) {
      if (e.code == InstallEventCode::DL_CODE_PROGRESS) {
        first = &e;
        break;
      }
    }
    ASSERT_NE(first, nullptr);
    const double keptShare = static_cast<double>(keptBytes) / static_cast<double>(size);
    EXPECT_GE(first->value, keptShare - 1e-9);
    EXPECT_LT(first->value, keptShare + 0.05) << "the first report comes before the new bytes";
  }

  // Nothing of the package is left to continue, and a link was never
  // followed: what it pointed to is as it was. A second name goes; a link
  // goes where the system lets a handle name it, and otherwise stays (Wine
  // follows every link it opens), the parts then going beside the package.
  downloader.reset();
  for (const std::wstring& part : partPaths) {
    if (c.leftover == Leftover::kPartIsLink && part == partPaths[0]) {
      EXPECT_NE(Download::PlainFileSize(part), static_cast<int64_t>(decoy.size()));
    } else {
      EXPECT_FALSE(Exists(part));
    }
  }
  EXPECT_FALSE(Exists(recordPath));
  EXPECT_FALSE(Exists(save + L".part"));
  EXPECT_FALSE(Exists(CMTCurlDownloader::PartPath(save, 0)));
  if (linked) {
    std::string after;
    ASSERT_TRUE(ReadFileBytes(decoyPath, after));
    EXPECT_EQ(after, decoy);
  }
}

const std::vector<std::string> kMtFromStart = {"bytes=0-10485759", "bytes=10485760-20971520"};

INSTANTIATE_TEST_SUITE_P(
    Runs, ResumeCases,
    ::testing::Values(
        // The same package: each part continues from its size, asking If-Range.
        ResumeCase{"single_kept", 1, Leftover::kKept, "etag=A", "\"A\"", {"bytes=700000-"}, {true}},
        ResumeCase{"mt_kept",
                   3,
                   Leftover::kKept,
                   "etag=A",
                   "\"A\"",
                   {"bytes=11485760-20971520", "bytes=3000000-10485759"},
                   {true, true}},
        // Nothing to ask If-Range with: the digest and the length vouch alone.
        ResumeCase{"single_kept_without_validator", 1, Leftover::kKept, "", "", {"bytes=700000-"}, {false}},
        // The server's validator is another one now: everything from the start.
        ResumeCase{"single_validator_changed", 1, Leftover::kKept, "etag=B", "\"A\"", {"-"}, {false}},
        ResumeCase{"mt_validator_changed", 3, Leftover::kKept, "etag=B", "\"A\"", kMtFromStart, {false, false}},
        // The probe still saw the old file, the GET a new one: the If-Range
        // answer is the whole body, and the download starts over cleanly.
        ResumeCase{"single_changed_behind_the_probe",
                   1,
                   Leftover::kKept,
                   "etag=B,headetag=A",
                   "\"A\"",
                   {"bytes=700000-", "-"},
                   {true, false}},
        ResumeCase{"mt_changed_behind_the_probe",
                   3,
                   Leftover::kKept,
                   "etag=B,headetag=A",
                   "\"A\"",
                   {"bytes=0-10485759", "bytes=10485760-20971520", "bytes=11485760-20971520", "bytes=3000000-10485759"},
                   {false, false, true, true}},
        ResumeCase{"single_other_md5", 1, Leftover::kOtherMd5, "etag=A", "\"A\"", {"-"}, {false}},
        ResumeCase{"mt_other_md5", 3, Leftover::kOtherMd5, "etag=A", "\"A\"", kMtFromStart, {false, false}},
        ResumeCase{"single_oversized_part", 1, Leftover::kOversizedPart, "etag=A", "\"A\"", {"-"}, {false}},
        ResumeCase{"mt_oversized_part", 3, Leftover::kOversizedPart, "etag=A", "\"A\"", kMtFromStart, {false, false}},
        ResumeCase{"single_garbage_record", 1, Leftover::kGarbageRecord, "etag=A", "\"A\"", {"-"}, {false}},
        ResumeCase{"mt_garbage_record", 3, Leftover::kGarbageRecord, "etag=A", "\"A\"", kMtFromStart, {false, false}},
        ResumeCase{"single_part_is_link", 1, Leftover::kPartIsLink, "etag=A", "\"A\"", {"-"}, {false}},
        ResumeCase{"mt_part_is_link", 3, Leftover::kPartIsLink, "etag=A", "\"A\"", kMtFromStart, {false, false}},
        ResumeCase{"single_part_is_hard_link", 1, Leftover::kPartIsHardLink, "etag=A", "\"A\"", {"-"}, {false}},
        ResumeCase{
            "mt_part_is_hard_link", 3, Leftover::kPartIsHardLink, "etag=A", "\"A\"", kMtFromStart, {false, false}}),
    [](const ::testing::TestParamInfo<ResumeCase>& tested) { return std::string(tested.param.name); });

}  // namespace
