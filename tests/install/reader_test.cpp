// The two protocol readers, one decoded chunk at a time, and the line
// assembly and decoding the reading loop puts in front of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/child_output_reader.h"
#include "install/event_recorder.h"
#include "install/package_installer.h"
#include "install/uninstaller.h"
#include "utils/text.h"

namespace {

using E = RecordedEvent;

// One table row: the chunk given to a single ParseOutput call, every event it must raise in order,
// and the verdict it must return. The rows use 0 when no verdict was read, 1 for success and 1000
// for failure.
struct ReaderCase {
  const char* name;
  std::wstring chunk;
  std::vector<E> events;
  int verdict;
};

// gtest prints a failing parameter through this, so a row shows up by its name and not as its
// wide-string chunk and event list.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// A text of exactly 771 characters. The text_cut_at_771 row expects a Message text of 771
// characters plus "xyz" to reach the event as these 771 alone.
const std::wstring k771(771, L'm');

class PackageReaderTable : public ::testing::TestWithParam<ReaderCase> {};

// Each row gets a fresh reader and recorder, so no code page or earlier verdict carries over from
// another row. The whole chunk goes in one call, and the recorded events must equal the row's list
// exactly, order included.
TEST_P(PackageReaderTable, RaisesEventsAndVerdict) {
  const ReaderCase& c = GetParam();
  EventRecorder recorder;
  // Only ParseOutput is called here, so the quoted command line is never run.
  CPackageInstaller reader(recorder.Callback(), L"\"p.exe\"");
  EXPECT_EQ(reader.ParseOutput(c.chunk), c.verdict);
  EXPECT_EQ(recorder.Events(), c.events);
}

// The name generator uses each row's name as the test name, so every name must be unique and made
// only of letters, digits and underscores. Traces worth knowing: TopShowDetention=-1 is read as a
// 32-bit unsigned number, giving 4294967295, while 99999999999 does not fit and gives 0. Only the
// key spelled FinsihCloseDetention raises 3008; the other spelling raises nothing. An unknown
// StartupStyle word gives 0, like NonStartup. When a chunk holds two verdicts, the later one is
// returned.
INSTANTIATE_TEST_SUITE_P(
    Keys, PackageReaderTable,
    ::testing::Values(
        ReaderCase{"progress", L"Progress=0.25\n", {{2002, 0.25, L""}}, 0},
        ReaderCase{"progress_trailing_junk", L"Progress=0.5abc\n", {{2002, 0.5, L""}}, 0},
        ReaderCase{"progress_unreadable", L"Progress=abc\n", {{2002, 0, L""}}, 0},
        ReaderCase{"progress_not_finite", L"Progress=inf\nProgress=nan\n", {{2002, 0, L""}, {2002, 0, L""}}, 0},
        ReaderCase{"progress_leading_blanks", L"Progress=  0.75\n", {{2002, 0.75, L""}}, 0},
        ReaderCase{
            "inst_path_keeps_cr", L"InstPath=D:\\Apps\\lumavoxapp\r\n", {{3000, 0, L"D:\\Apps\\lumavoxapp\r"}}, 0},
        ReaderCase{"inst_path_empty", L"InstPath=\n", {{3000, 0, L""}}, 0},
        ReaderCase{"state_success", L"State=Success\n", {{2003, 0, L""}}, 1},
        ReaderCase{"state_success_trimmed", L"State= \tSuccess \r\n", {{2003, 0, L""}}, 1},
        ReaderCase{"state_fail", L"State=Fail\n", {{2004, 0, L"安装包安装失败"}}, 1000},
        ReaderCase{"state_other_words", L"State=success\nState=Done\nState=\n", {}, 0},
        ReaderCase{"install_version_no_event", L"InstallVersion=1.2.3\n", {}, 0},
        ReaderCase{"exe_path_both_names",
                   L"ExePath=C:\\a.exe\nStartExe=C:\\b.exe\n",
                   {{3001, 0, L"C:\\a.exe"}, {3001, 0, L"C:\\b.exe"}},
                   0},
        ReaderCase{"uninstaller_both_names",
                   L"UninstExePath=C:\\u.exe\nUninstExe=C:\\v.exe\n",
                   {{3002, 0, L"C:\\u.exe"}, {3002, 0, L"C:\\v.exe"}},
                   0},
        ReaderCase{"uninstaller_record", L"UninstEp=C:\\P\\uninst.ep\n", {{3003, 0, L"C:\\P\\uninst.ep"}}, 0},
        ReaderCase{"error", L"Error=Disk full\n", {{2004, 1000, L"Disk full"}}, 1000},
        ReaderCase{"top_show_minus_one", L"TopShowDetention=-1\n", {{3007, 4294967295.0, L""}}, 0},
        ReaderCase{"top_show_number", L"TopShowDetention=3000\r\n", {{3007, 3000, L""}}, 0},
        ReaderCase{"top_show_unreadable", L"TopShowDetention=soon\n", {{3007, 0, L""}}, 0},
        ReaderCase{"top_show_beyond_32_bits", L"TopShowDetention=99999999999\n", {{3007, 0, L""}}, 0},
        ReaderCase{
            "finish_close_as_spelled", L"FinsihCloseDetention=5000\nFinishCloseDetention=7\n", {{3008, 5000, L""}}, 0},
        ReaderCase{"start_url", L"StartUrl=http://a.b/c\n", {{3004, 0, L"http://a.b/c"}}, 0},
        ReaderCase{"startup_styles",
                   L"StartupStyle=NonStartup\nStartupStyle=AutoStartup\nStartupStyle= UserStartup\r\n"
                   L"StartupStyle=Manual\n",
                   {{3005, 0, L""}, {3005, 1, L""}, {3005, 2, L""}, {3005, 0, L""}},
                   0},
        ReaderCase{"message", L"Message=请关闭程序\n", {{3009, 0, L"请关闭程序"}}, 0},
        ReaderCase{"text_cut_at_771", L"Message=" + k771 + L"xyz\n", {{3009, 0, k771}}, 0},
        ReaderCase{"unknown_blank_and_case", L" Progress=0.5\nprogress=0.5\n\nFoo=1\n=x\n", {}, 0},
        ReaderCase{"last_piece_without_lf", L"Progress=0.5\nProgress=0.75", {{2002, 0.5, L""}, {2002, 0.75, L""}}, 0},
        ReaderCase{
            "verdicts_in_order_last_wins", L"State=Success\nError=x\n", {{2003, 0, L""}, {2004, 1000, L"x"}}, 1000},
        ReaderCase{"failure_then_success",
                   L"Error=x\nState=Success\nProgress=1\n",
                   {{2004, 1000, L"x"}, {2003, 0, L""}, {2002, 1, L""}},
                   1}),
    [](const ::testing::TestParamInfo<ReaderCase>& tested) { return std::string(tested.param.name); });

// The second line sets major to 4 and stops at "x". Minor 2 and patch 3 are left from the first
// line, so a partly readable version updates only its leading fields.
TEST(PackageReader, InstallVersionTakesTheFieldsBeforeTheFirstUnreadableOne) {
  EventRecorder recorder;
  CPackageInstaller reader(recorder.Callback(), L"\"p.exe\"");
  reader.ParseOutput(L"InstallVersion=1.2.3\n");
  reader.ParseOutput(L"InstallVersion=4.x.9\n");
  const CPackageInstaller::Version v = reader.InstalledVersion();
  EXPECT_EQ(v.major, 4);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 3);
}

TEST(PackageReader, EncodeSetsTheCodePage) {
  struct Case {
    const wchar_t* line;
    int32_t codePage;
  };
  // Digits are read from the start of the value: "1252abc" gives 1252 and "-5" stays -5. A number
  // too large for 32 bits, or any word other than UTF8 and ACP (case matters), gives 0.
  const Case cases[] = {
      {L"Encode=UTF8\n", 65001}, {L"Encode=ACP\n", 0}, {L"Encode= 936 \r\n", 936},   {L"Encode=1252abc\n", 1252},
      {L"Encode=x\n", 0},        {L"Encode=-5\n", -5}, {L"Encode=99999999999\n", 0}, {L"Encode=utf8\n", 0},
  };
  for (const Case& c : cases) {
    EventRecorder recorder;
    CPackageInstaller reader(recorder.Callback(), L"\"p.exe\"");
    // Starting each reader at 936 makes a line that sets 0 or 65001 show a real change. The Encode
    // line must also raise no event and return no verdict.
    reader.ParseOutput(L"Encode=936\n");
    EXPECT_EQ(reader.ParseOutput(c.line), 0);
    EXPECT_EQ(reader.CodePage(), c.codePage) << Utils::WideToNarrow(c.line, 65001);
    EXPECT_TRUE(recorder.Events().empty());
  }
}

class UninstallReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(UninstallReaderTable, RaisesEventsAndVerdict) {
  const ReaderCase& c = GetParam();
  EventRecorder recorder;
  // The uninstaller reader takes a program path, a folder and a default PublisherPolicy; only its
  // parsing is used here.
  CUnInstaller reader(recorder.Callback(), L"u.exe", L"D:\\P", Utils::PublisherPolicy());
  EXPECT_EQ(reader.ParseOutput(c.chunk), c.verdict);
  EXPECT_EQ(recorder.Events(), c.events);
}

// The uninstaller's rows differ from the package's in three ways. An "Error=" event carries value
// 0 and keeps the text's trailing CR. A trailing blank after Success is still accepted. Keys that
// only the package reader knows raise nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, UninstallReaderTable,
    ::testing::Values(ReaderCase{"progress", L"Progress=0.4x\n", {{5002, 0.4, L""}}, 0},
                      ReaderCase{"error_value_zero", L"Error=file in use\r\n", {{5005, 0, L"file in use\r"}}, 1000},
                      ReaderCase{"state_success", L"State=Success \n", {{5003, 0, L""}}, 1},
                      ReaderCase{"state_fail", L"State=Fail\n", {{5005, 0, L"安装包卸载失败"}}, 1000},
                      ReaderCase{"state_other_words", L"State=success\nState=Done\n", {}, 0},
                      ReaderCase{"package_keys_unknown",
                                 L"InstPath=C:\\x\nMessage=hi\nExePath=C:\\a.exe\nStartupStyle=AutoStartup\n",
                                 {},
                                 0},
                      ReaderCase{"leading_blank", L" State=Success\n", {}, 0},
                      ReaderCase{
                          "success_then_error", L"State=Success\nError=x\n", {{5003, 0, L""}, {5005, 0, L"x"}}, 1000}),
    [](const ::testing::TestParamInfo<ReaderCase>& tested) { return std::string(tested.param.name); });

// Unlike the package reader, a numeric Encode value is not kept: 936 drops the code page to 0, and
// only UTF8 gives 65001.
TEST(UninstallReader, EncodeKnowsOnlyUtf8) {
  EventRecorder recorder;
  CUnInstaller reader(recorder.Callback(), L"u.exe", L"D:\\P", Utils::PublisherPolicy());
  reader.ParseOutput(L"Encode=UTF8\n");
  EXPECT_EQ(reader.CodePage(), 65001);
  reader.ParseOutput(L"Encode=936\n");
  EXPECT_EQ(reader.CodePage(), 0);
}

// The keys both children write are read alike by both readers: the same
// verdicts, values, texts and code pages, under each runner's own codes.
// Where the two are meant to differ (the value of an "Error=" event, code
// page numbers, the package's other keys) the tables above say so.
TEST(BothReaders, ReadTheSharedKeysAlike) {
  enum Kind { kProgress, kSuccess, kFailure };
  // An expected event, described apart from either runner. The loop below turns it into each
  // runner's code, value and text.
  struct Event {
    Kind kind;
    double value;  // an "Error=" line's value is the runner's own (errorValue)
    std::wstring text;
    bool fromErrorLine;
  };
  struct Case {
    const char* name;
    std::wstring chunk;
    std::vector<Event> events;
    int verdict;
    int32_t codePage;  // after the chunk, starting from 65001
  };
  const Case cases[] = {
      {"progress",
       L"Progress= 0.25x\nProgress=abc\n",
       {{kProgress, 0.25, L"", false}, {kProgress, 0, L"", false}},
       0,
       65001},
      {"state_trimmed", L"State= Success \r\n", {{kSuccess, 0, L"", false}}, 1, 65001},
      {"state_fail", L"State=Fail\n", {{kFailure, 0, L"", false}}, 1000, 65001},
      {"state_other_words", L"State=success\nState=Done\n", {}, 0, 65001},
      {"error_text_keeps_cr", L"Error=disk full\r\n", {{kFailure, 0, L"disk full\r", true}}, 1000, 65001},
      {"last_verdict_wins",
       L"Error=x\nState=Success\n",
       {{kFailure, 0, L"x", true}, {kSuccess, 0, L"", false}},
       1,
       65001},
      {"leading_blank", L" State=Success\n Progress=1\n", {}, 0, 65001},
      {"encode_utf8_trimmed", L"Encode= UTF8 \r\n", {}, 0, 65001},
      {"encode_acp", L"Encode=ACP\n", {}, 0, 0},
      {"encode_lower_case", L"Encode=utf8\n", {}, 0, 0},
      {"encode_word", L"Encode=x\n", {}, 0, 0},
      {"last_encode_wins", L"Encode=ACP\nEncode=UTF8\n", {}, 0, 65001},
      {"unterminated_last_line",
       L"Progress=1\nState=Fail",
       {{kProgress, 1, L"", false}, {kFailure, 0, L"", false}},
       1000,
       65001},
  };
  struct Runner {
    const char* name;
    // Indexed by Kind, so the order here must match the order of the enum: progress, success,
    // failure.
    int32_t codes[3];  // progress, success, failure
    double errorValue;
    std::wstring stateFailText;
  };
  const Runner runners[] = {{"package", {2002, 2003, 2004}, 1000, L"安装包安装失败"},
                            {"uninstaller", {5002, 5003, 5005}, 0, L"安装包卸载失败"}};
  for (const Runner& runner : runners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + " " + c.name);
      std::vector<E> expected;
      for (const Event& e : c.events) {
        // A failure from "State=Fail" carries the runner's fixed text. A failure from an "Error="
        // line carries the line's own text.
        const std::wstring text = e.kind == kFailure && !e.fromErrorLine ? runner.stateFailText : e.text;
        // For example, "Error=x" becomes {2004, 1000, "x"} for the package and {5005, 0, "x"} for
        // the uninstaller.
        expected.push_back({runner.codes[e.kind], e.fromErrorLine ? runner.errorValue : e.value, text});
      }
      EventRecorder recorder;
      int verdict = -1;
      int32_t codePage = -1;
      if (std::string(runner.name) == "package") {
        CPackageInstaller reader(recorder.Callback(), L"\"p.exe\"");
        // Setting UTF8 first gives both readers the 65001 start that each case's codePage is
        // measured from.
        reader.ParseOutput(L"Encode=UTF8\n");
        verdict = reader.ParseOutput(c.chunk);
        codePage = reader.CodePage();
      } else {
        CUnInstaller reader(recorder.Callback(), L"u.exe", L"D:\\P", Utils::PublisherPolicy());
        reader.ParseOutput(L"Encode=UTF8\n");
        verdict = reader.ParseOutput(c.chunk);
        codePage = reader.CodePage();
      }
      EXPECT_EQ(verdict, c.verdict);
      EXPECT_EQ(codePage, c.codePage);
      EXPECT_EQ(recorder.Events(), expected);
    }
  }
}

TEST(LineAssembler, KeepsAnUnfinishedLineForTheNextRead) {
  CLineAssembler lines;
  // The first read is 23 bytes: the complete "Progress=0.5\n" (13) and the unfinished "Error=Disk"
  // (10). Only the complete line comes back.
  EXPECT_EQ(lines.Feed("Progress=0.5\nError=Disk", 23), "Progress=0.5\n");
  // These 11 bytes finish the held line, and "State" is kept back in turn.
  EXPECT_EQ(lines.Feed(" full\nState", 11), "Error=Disk full\n");
  // Flush hands out the unterminated rest once; a second Flush has nothing left.
  EXPECT_EQ(lines.Flush(), "State");
  EXPECT_EQ(lines.Flush(), "");
}

TEST(LineAssembler, KeepsAMultiByteCharacterSplitBetweenReads) {
  // "Message=你" in UTF-8, cut inside the character.
  const std::string line = "Message=\xe4\xbd\xa0\n";
  CLineAssembler lines;
  // The first 10 bytes end inside the three-byte character and carry no newline, so nothing is
  // returned yet. The line comes back whole only after the rest arrives.
  EXPECT_EQ(lines.Feed(line.data(), 10), "");
  const std::string done = lines.Feed(line.data() + 10, line.size() - 10);
  EXPECT_EQ(done, line);
  EXPECT_EQ(DecodeChildOutput(done, 65001), L"Message=你\n");
}

TEST(LineAssembler, NulEndsTheTextOfItsLineOnly) {
  // The 32 bytes are "Progress=0.5" (12), a NUL, "junk\n" (5) and "State=Success\n" (14). The NUL
  // drops "junk" but keeps its newline, and the next line passes intact.
  const std::string bytes("Progress=0.5\0junk\nState=Success\n", 32);
  CLineAssembler lines;
  EXPECT_EQ(lines.Feed(bytes.data(), bytes.size()), "Progress=0.5\nState=Success\n");
}

TEST(LineAssembler, CutsAnOverlongLineAndDropsItsRest) {
  // The text runs 500 bytes past the limit before "State=Fail\n", so that line's terminator lies
  // inside the dropped rest.
  std::string bytes = "Message=" + std::string(CLineAssembler::kMaxLineBytes + 500, 'a') + "State=Fail\nProgress=1\n";
  CLineAssembler lines;
  const std::string out = lines.Feed(bytes.data(), bytes.size());
  // The cut line keeps kMaxLineBytes bytes in all ("Message=" plus 8 fewer 'a's) and gets a
  // newline. Everything up to the next newline, State=Fail included, is lost, and Progress=1
  // survives.
  const std::string expected = "Message=" + std::string(CLineAssembler::kMaxLineBytes - 8, 'a') + "\n" + "Progress=1\n";
  EXPECT_EQ(out, expected);
}

TEST(DecodeChildOutput, UsesTheAnnouncedCodePageOrTheAnsiOne) {
  const std::string gbk = "\xc4\xe3\xba\xc3";  // 你好 in code page 936
  EXPECT_EQ(DecodeChildOutput(gbk, 936), L"你好");
  EXPECT_EQ(DecodeChildOutput("\xe4\xbd\xa0\xe5\xa5\xbd", 65001), L"你好");
  // A code page the system does not have would decode to nothing and lose
  // every later line: the ANSI code page is used instead.
  EXPECT_EQ(DecodeChildOutput("State=Fail\n", 99999), L"State=Fail\n");
  // A negative code page takes the same fallback as an unknown one.
  EXPECT_EQ(DecodeChildOutput("State=Fail\n", -5), L"State=Fail\n");
  // Code page 0 is the ANSI code page itself. The result depends on the system, so it is compared
  // with the library's own conversion and not with fixed text.
  EXPECT_EQ(DecodeChildOutput(gbk, 0), Utils::NarrowToWide(gbk, 0));
}

}  // namespace
