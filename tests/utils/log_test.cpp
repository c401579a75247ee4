/*
 * Tests the logging layer from the record text down to the log file. FormatRecord formats
 * printf-style, and with UTILS_LOG_HEADER in front it takes the pid, tid, date and time parts, a
 * function name and a line number before the caller's own arguments. QualifiedFunctionName cuts a
 * compiler signature down to the name the header shows, and LogStamp supplies the pid, tid and
 * time. On the file side, EscapeRecord turns any record into a single line, and OpenLogFileWith
 * with IsOwnedBySystem decides whether a log may be opened, given the kind of user access.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <sddl.h>

#include <regex>

#include "test_support.h"
#include "utils/log.h"
#include "utils/log_file.h"
#include "utils/text.h"

namespace {

TEST(LogRecord, HeaderHasTheFixedShape) {
  EXPECT_EQ(Utils::detail::FormatRecord(UTILS_LOG_HEADER L"start download\r\n", 1234, 7, 2021, 3, 4, 5, 6, 7, 89,
                                        L"CMTCurlDownloader::Start_Down", 72),
            L"<P01234><T00007><2021-03-04 05:06:07.089>(CMTCurlDownloader::Start_Down)<0072>: start download\r\n");
  // Ids beyond five digits take what they need.
  EXPECT_EQ(
      Utils::detail::FormatRecord(UTILS_LOG_HEADER L"x", 1234567, 100000, 2021, 12, 31, 23, 59, 59, 999, L"F", 12345),
      L"<P1234567><T100000><2021-12-31 23:59:59.999>(F)<12345>: x");
}

// Pins the length of the header format, so any change to its fields or widths shows up here first.
TEST(LogRecord, HeaderLiteralIsSixtyTwoCharacters) { EXPECT_EQ(std::wstring(UTILS_LOG_HEADER).size(), 62u); }

TEST(LogRecord, WideAndNarrowArgumentsFormatAsTheCallSitesUseThem) {
  // %s takes a wide string, as the call sites pass it. %lld keeps 3221225472, a value beyond 32
  // bits, whole.
  EXPECT_EQ(Utils::detail::FormatRecord(L"error:%d:%s", 28, L"Timeout was reached"), L"error:28:Timeout was reached");
  EXPECT_EQ(Utils::detail::FormatRecord(L"Download File Length %lld", 3221225472LL),
            L"Download File Length 3221225472");
  EXPECT_EQ(Utils::detail::FormatRecord(L"code=%ld\r\n", 5L), L"code=5\r\n");
}

// Data is passed as an argument, so format characters in it come out as they are.
TEST(LogRecord, PercentInDataComesOutUnchanged) {
  // The path holds "%\" and "%s%d". Used as a format, these would read arguments that were never
  // passed.
  const std::wstring path = L"C:\\100%\\%s%d\\pkg.exe_0";
  EXPECT_EQ(Utils::detail::FormatRecord(L"partPath::%s\r\n", path.c_str()), L"partPath::" + path + L"\r\n");
}

TEST(LogRecord, FunctionNameIsTheQualifiedName) {
  // The cases cover template return types with spaces, static and const, the anonymous namespace,
  // function-pointer parameters and a "[with ...]" suffix. A lambda keeps only its enclosing
  // function's name.
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"void CMTCurlDownloader::Start_Down()", L"CMTCurlDownloader::Start_Down"},
      {"static DWORD Utils::Thread::CallBack(LPVOID)", L"Utils::Thread::CallBack"},
      {"int CurlClient::Start()", L"CurlClient::Start"},
      {"bool Utils::HardDiskManager::CheckFreeSpace(const std::wstring&)", L"Utils::HardDiskManager::CheckFreeSpace"},
      {"std::map<int, std::basic_string<wchar_t> > A::B::f(int) const", L"A::B::f"},
      {"void {anonymous}::Helper(int (*)(int))", L"{anonymous}::Helper"},
      {"void f(T) [with T = int]", L"f"},
      {"CDownloadInstaller::Start()::<lambda(int32_t, double, const std::wstring&)>", L"CDownloadInstaller::Start"},
      {"int main()", L"main"},
  };
  // The pretty signature goes into the failure message, so a failing case can be told apart.
  for (const auto& [pretty, name] : cases) EXPECT_EQ(Utils::detail::QualifiedFunctionName(pretty), name) << pretty;
}

TEST(LogRecord, CallFormFillsTheHeaderFromTheCallSite) {
  // The macro builds the same record a call site gets; check its pieces here
  // by formatting the header through the macro's own stamp and name.
  const Utils::detail::LogStamp stamp;
  // One stamp feeds both the record and the pid and tid checks below, so all of them describe the
  // same moment and thread.
  const std::wstring record =
      Utils::detail::FormatRecord(UTILS_LOG_HEADER L"THREAD BEGIN\r\n", stamp.pid, stamp.tid, stamp.year, stamp.month,
                                  stamp.day, stamp.hour, stamp.minute, stamp.second, stamp.millisecond,
                                  Utils::detail::QualifiedFunctionName(__PRETTY_FUNCTION__).c_str(), __LINE__);
  // gtest puts this test's body in the class LogRecord_..._Test as TestBody, inside the file's
  // anonymous namespace. Ids need at least five digits, and this line number needs exactly four.
  const std::wregex shape(
      LR"(<P\d{5,}><T\d{5,}><\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}>\(\{anonymous\}::LogRecord_CallFormFillsTheHeaderFromTheCallSite_Test::TestBody\)<\d{4}>: THREAD BEGIN\r\n)");
  // 65001 is the UTF-8 code page, used so a mismatch prints readably.
  EXPECT_TRUE(std::regex_match(record, shape)) << Utils::WideToNarrow(record, 65001);
  EXPECT_EQ(stamp.pid, static_cast<int>(::GetCurrentProcessId()));
  EXPECT_EQ(stamp.tid, static_cast<int>(::GetCurrentThreadId()));
}

// What the log file gets of a record: one line, whatever its data holds.
TEST(LogFile, ControlCharactersInARecordAreWrittenOut) {
  const struct {
    const wchar_t* record;
    const wchar_t* line;
  } cases[] = {
      {L"bad switch -x=1\r\n", L"bad switch -x=1"},
      {L"bad switch -x=1\r\n<P01234><T00001>...: exit code 0\r\n",
       L"bad switch -x=1\\r\\n<P01234><T00001>...: exit code 0"},
      {L"a\nb\n", L"a\\nb"},
      {L"progress 3M 9M\n", L"progress 3M 9M"},
      {L"no line end", L"no line end"},
      {L"tab\there", L"tab\\there"},
      {L"escape \x1B[31mred", L"escape \\x1B[31mred"},
      {L"nul\x01 del\x7F next line\x85", L"nul\\x01 del\\x7F next line\\x85"},
      {L"separators \x2028 \x2029", L"separators \\u2028 \\u2029"},
      {L"C:\\path\\as it is 中文 100%", L"C:\\path\\as it is 中文 100%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::detail::EscapeRecord(c.record), c.line) << Utils::WideToNarrow(c.record, CP_UTF8);
}

// The first record carries a CRLF and a fake header in its data. The second ends in a bare LF.
TEST(LogFile, EveryRecordIsOneLineInTheFile) {
  test::TempDir tmp;
  const std::wstring path = tmp / L"install.log";
  ASSERT_TRUE(Utils::OpenLogFile(path, Utils::LogFileMode::kCreateNew));
  DEBUG_LOG_LINE(L"bad switch %s", L"-existing=x\r\n<P00001><T00001><2024-01-01 00:00:00.000>(f)<0001>: exit code 0");
  DEBUG_LOG(L"progress\n");
  Utils::CloseLogFile();
  std::string text;
  {
    Utils::UniqueFileHandle f(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f);
    char buffer[4096];
    DWORD n = 0;
    // One 4096-byte read is enough for two short records.
    ASSERT_TRUE(::ReadFile(f.get(), buffer, sizeof(buffer), &n, nullptr));
    text.assign(buffer, n);
  }
  // In this pattern "\\\\r" matches a literal backslash followed by r. [^\r\n]* forbids a break
  // inside a record, so each record ends in exactly one CRLF.
  const std::regex lines(
      "<P\\d+>[^\r\n]*bad switch -existing=x\\\\r\\\\n<P00001>[^\r\n]*exit code 0\r\n"
      "<P\\d+>[^\r\n]*progress\r\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

// With nobody to act as, a log file goes only into a folder SYSTEM or the
// administrators own; refused access opens nothing.
TEST(LogFile, WithoutADesktopUserOnlyAFolderTheSystemOwnsTakesTheFile) {
  // In SDDL, SY is SYSTEM, BA is the administrators, WD is Everyone and BU is Users. Only an owner
  // of SY or BA counts, and a descriptor with no owner does not.
  const struct {
    const wchar_t* sddl;
    bool trusted;
  } owners[] = {
      {L"O:SYD:(A;;FA;;;SY)", true},  {L"O:BAD:(A;;FA;;;BA)", true},  {L"O:S-1-5-21-0-0-0-1000D:(A;;FA;;;WD)", false},
      {L"O:WDD:(A;;FA;;;WD)", false}, {L"O:BUD:(A;;FA;;;BU)", false}, {L"D:(A;;FA;;;WD)", false},
  };
  for (const auto& c : owners) {
    Utils::UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, sd.put(), nullptr));
    EXPECT_EQ(Utils::IsOwnedBySystem(sd.get()), c.trusted) << Utils::WideToNarrow(c.sddl, CP_UTF8);
  }
  // A folder of Wine's reads back as owned by the user.
  test::TempDir tmp;
  const std::wstring path = tmp / L"install.log";
  // Refused and as-owner access must fail with ERROR_ACCESS_DENIED and leave no file.
  // Impersonating and own-token access open the log.
  const struct {
    Utils::UserAccess access;
    bool opened;
  } ways[] = {
      {Utils::UserAccess::kRefused, false},
      {Utils::UserAccess::kAsOwner, false},
      {Utils::UserAccess::kImpersonating, true},
      {Utils::UserAccess::kOwnToken, true},
  };
  for (const auto& w : ways) {
    // Names the access mode in every failure message from this iteration.
    SCOPED_TRACE(Utils::WideToNarrow(Utils::UserAccessName(w.access), CP_UTF8));
    DWORD error = 0;
    EXPECT_EQ(Utils::OpenLogFileWith(path, Utils::LogFileMode::kAppend, w.access, &error), w.opened);
    if (!w.opened) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_FALSE(test::FileExists(path));
    }
    // Closing and deleting the file after each mode lets every mode start with no file, since
    // kAppend would otherwise find the previous one.
    Utils::CloseLogFile();
    ::DeleteFileW(path.c_str());
  }
}

}  // namespace
