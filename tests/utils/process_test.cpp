/*
 * Tests Utils::Process against a helper child whose arguments tell it what to write, how long to
 * sleep, what to report to a file and which mutex to take. Launch runs a command line in a chosen
 * folder, with an optional held program file and environment changes. Output is a pipe that
 * ReadToEnd drains until the read fails. ProcessHandle, HasEnded and ExitCode then report the end,
 * and Close leaves both handles null. EnvironmentBlockWith and NamedMutex are checked alongside.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/exception.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/held_file.h"
#include "utils/process.h"
#include "utils/text.h"

namespace {

// The program path is quoted, so a space in the build folder cannot split the command line.
std::wstring Child(const std::wstring& args) {
  return L"\"" + test::BuildPath(L"tests/fixtures/child/test_child.exe") + L"\" " + args;
}

// Reads until the pipe fails; the time it took in milliseconds goes to *ms.
std::string ReadToEnd(HANDLE pipe, ULONGLONG* ms = nullptr) {
  // The time is counted from before the first read, so it includes the wait for the last writer to
  // close.
  const ULONGLONG begin = ::GetTickCount64();
  std::string out;
  char buffer[1024];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
  if (ms) *ms = ::GetTickCount64() - begin;
  return out;
}

// The "\\n" in the literal reaches the child as backslash-n text, and the child writes a real line
// end. Output is drained first, then the exit, with code 3, is checked.
TEST(Process, ChildOutputArrivesAndTheReadFailsAfterItEnds) {
  Utils::Process p;
  p.Launch(Child(L"out:Progress=0.5\\n out:State=Success\\r\\n exit:3"), Utils::SystemFolder());
  EXPECT_EQ(ReadToEnd(p.Output()), "Progress=0.5\nState=Success\r\n");
  ::WaitForSingleObject(p.ProcessHandle(), 10000);
  EXPECT_TRUE(p.HasEnded());
  EXPECT_EQ(p.ExitCode(), 3u);
  p.Close();
  // After Close both handles read null, so a second Close or a late read finds nothing to use.
  EXPECT_EQ(p.Output(), nullptr);
  EXPECT_EQ(p.ProcessHandle(), nullptr);
}

// Half a second of sleep keeps the child alive while HasEnded and ExitCode are asked, so
// STILL_ACTIVE must not be taken for an end.
TEST(Process, RunningChildIsNotTakenForEnded) {
  Utils::Process p;
  p.Launch(Child(L"sleep:500"), Utils::SystemFolder());
  EXPECT_FALSE(p.HasEnded());
  EXPECT_EQ(p.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));
  ReadToEnd(p.Output());
  ::WaitForSingleObject(p.ProcessHandle(), 10000);
  EXPECT_TRUE(p.HasEnded());
}

TEST(Process, CodePageBytesArriveUnchanged) {
  Utils::Process p;
  p.Launch(Child(L"cp:936 out:\u4e2d out:\\xff"), Utils::SystemFolder());
  // The expected bytes are exactly those the child wrote in code page 936 plus 0xFF, with no
  // conversion on the way.
  EXPECT_EQ(ReadToEnd(p.Output()), "\xD6\xD0\xFF");
}

TEST(Process, LotsOfStandardErrorNeverBlocksTheChild) {
  Utils::Process p;
  // The child writes 4194304 bytes (4 MiB) to standard error while nobody reads it. If that stream
  // were a pipe left undrained, the child would block and the 20-second wait would fail.
  p.Launch(Child(L"err:4194304 out:done"), Utils::SystemFolder());
  EXPECT_EQ(ReadToEnd(p.Output()), "done");
  EXPECT_EQ(::WaitForSingleObject(p.ProcessHandle(), 20000), WAIT_OBJECT_0);
}

TEST(Process, ChildThatReadsItsInputFindsItEndedAtOnce) {
  Utils::Process p;
  // The wait for the exit comes before any read, so a child stuck waiting on its input would fail
  // the wait.
  p.Launch(Child(L"stdin out:done"), Utils::SystemFolder());
  EXPECT_EQ(::WaitForSingleObject(p.ProcessHandle(), 10000), WAIT_OBJECT_0) << "the child waits for input";
  EXPECT_EQ(ReadToEnd(p.Output()), "done");
}

TEST(Process, GrandchildThatInheritedTheOutputKeepsThePipeOpen) {
  Utils::Process p;
  // The grandchild lives about 4000 ms. Reading must take at least 2000 ms, because its inherited
  // write end keeps the pipe open.
  p.Launch(Child(L"out:early grandchild:4000"), Utils::SystemFolder());
  ASSERT_EQ(::WaitForSingleObject(p.ProcessHandle(), 10000), WAIT_OBJECT_0);
  // The child has ended, but its grandchild still holds the write end: no
  // end of file until the grandchild ends too (the margin is for a loaded
  // machine, where this thread may learn late of the child's end).
  ULONGLONG ms = 0;
  EXPECT_EQ(ReadToEnd(p.Output(), &ms), "early");
  EXPECT_GE(ms, 2000u);
}

TEST(Process, TwoChildrenLaunchedAtOnceDoNotShareOutput) {
  // A child that lives long must not hold a short one's pipe open.
  Utils::Process slow;
  Utils::Process quick;
  // If the 60-second child inherited the quick child's write end, the quick read would last about
  // a minute, far beyond the 30-second bound.
  slow.Launch(Child(L"sleep:60000"), Utils::SystemFolder());
  quick.Launch(Child(L"out:quick"), Utils::SystemFolder());
  ULONGLONG ms = 0;
  EXPECT_EQ(ReadToEnd(quick.Output(), &ms), "quick");
  EXPECT_LT(ms, 30000u);
  ::TerminateProcess(slow.ProcessHandle(), 0);
  ::WaitForSingleObject(slow.ProcessHandle(), 10000);
}

TEST(Process, CommandLineLimitIsEnforcedNotTruncated) {
  const std::wstring base = Child(L"out:x ");
  // kMaxCommandLine is reached exactly, which the assert shows to be 1023 characters.
  std::wstring fits = base + std::wstring(Utils::Process::kMaxCommandLine - base.size(), L'a');
  ASSERT_EQ(fits.size(), 1023u);
  Utils::Process ok;
  EXPECT_NO_THROW(ok.Launch(fits, Utils::SystemFolder()));
  EXPECT_EQ(ReadToEnd(ok.Output()), "x");

  Utils::Process tooLong;
  // One more character throws, and no process is left behind, rather than a cut-down command line
  // running.
  EXPECT_THROW(tooLong.Launch(fits + L"a", Utils::SystemFolder()), Utils::Exception);
  EXPECT_EQ(tooLong.ProcessHandle(), nullptr);
}

// Gives an empty string when the file cannot be opened.
std::string ReadFileBytes(const std::wstring& path) {
  Utils::UniqueFileHandle f(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char buffer[1024];
  DWORD n = 0;
  while (f && ::ReadFile(f.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// The child's current folder is the one the caller chose, whatever folder
// we run in; without one nothing starts.
TEST(Process, StartsInTheChosenFolderNeverInOurs) {
  test::TempDir dir;
  const std::wstring planted = dir.Path() + L"\\Downloads";
  ASSERT_TRUE(::CreateDirectoryW(planted.c_str(), nullptr));
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));
  const std::wstring report = dir.Path() + L"\\whoami.txt";
  // Our current folder is the planted Downloads folder. Each launch must report the folder it was
  // given instead.
  for (const std::wstring& folder : {Utils::SystemFolder(), dir.Path()}) {
    Utils::Process p;
    p.Launch(Child(L"\"whoami:" + report + L"\""), folder);
    ReadToEnd(p.Output());
    const std::string got = ReadFileBytes(report);
    // The first line of the report is skipped. If the report has no line end, npos+1 wraps to 0
    // and the whole report is compared.
    EXPECT_EQ(got.substr(got.find('\n') + 1), "cwd=" + Utils::WideToNarrow(folder, CP_UTF8));
  }
  Utils::Process none;
  // An empty folder throws and starts nothing, rather than falling back to our current folder.
  EXPECT_THROW(none.Launch(Child(L"\"whoami:" + report + L"\""), L""), Utils::Exception);
  EXPECT_EQ(none.ProcessHandle(), nullptr);
  ::SetCurrentDirectoryW(previous);
}

// A child given environment changes sees them and the rest of ours as it
// is: a name that differs only in letter case is the same variable.
TEST(Process, EnvironmentChangesReachTheChildAndNothingElseChanges) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LUMAVOX_PASSED_ON", L"as it is"));
  // "temp" in lower case must replace the existing TEMP and not add a second entry.
  const Utils::EnvironmentChanges changes = {{L"temp", L"X:\\run"}, {L"TMP", L"X:\\run"}, {L"LUMAVOX_NEW", L"new"}};
  std::vector<std::wstring> entries;
  const std::vector<wchar_t> block = Utils::EnvironmentBlockWith(changes);
  // The block is NUL-terminated entries followed by an empty one, which ends the loop.
  for (const wchar_t* at = block.data(); *at; at += std::wcslen(at) + 1) entries.push_back(at);
  size_t temps = 0;
  for (const std::wstring& e : entries) {
    // With TRUE, CompareStringOrdinal ignores case, so all five characters "TEMP=" match in any
    // spelling.
    if (e.size() >= 5 && ::CompareStringOrdinal(e.c_str(), 5, L"TEMP=", 5, TRUE) == CSTR_EQUAL) {
      ++temps;
      EXPECT_EQ(e, L"temp=X:\\run");
    }
  }
  EXPECT_EQ(temps, 1u);
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"LUMAVOX_NEW=new"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"LUMAVOX_PASSED_ON=as it is"), entries.end());

  test::TempDir dir;
  const std::wstring report = dir / L"env.txt";
  Utils::Process p;
  // No held program is given, and TEMP and TMP point into the temporary folder.
  p.Launch(Child(L"\"env:" + report + L"\""), dir.Path(), nullptr, {{L"TEMP", dir.Path()}, {L"TMP", dir.Path()}});
  ReadToEnd(p.Output());
  ::SetEnvironmentVariableW(L"LUMAVOX_PASSED_ON", nullptr);
  const std::string seen = ReadFileBytes(report);
  const std::string folder = Utils::WideToNarrow(dir.Path(), CP_UTF8);
  EXPECT_NE(seen.find("\ntemp=" + folder + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\ntmp=" + folder + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\npassed=as it is\n"), std::string::npos) << seen;
}

// With a held program, what starts is the held file: when its path names
// another file by the time the process is created (its folder moved away
// and another put in its place), nothing starts.
TEST(Process, StartsTheHeldProgramOnlyWhileItsPathNamesIt) {
  test::TempDir dir;
  const std::wstring folder = dir.Path() + L"\\app";
  const std::wstring exe = folder + L"\\program.exe";
  const std::wstring report = dir.Path() + L"\\whoami.txt";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(test::BuildPath(L"tests/fixtures/child/test_child.exe").c_str(), exe.c_str(), FALSE));
  // The held handle keeps naming the original file even after its folder moves.
  auto held = Utils::HeldFile::OpenForReading(exe);
  ASSERT_TRUE(held);
  {
    Utils::Process p;
    p.Launch(L"\"" + exe + L"\" \"whoami:" + report + L"\"", folder, held.get());
    ReadToEnd(p.Output());
    EXPECT_TRUE(test::FileExists(report));
  }
  ASSERT_TRUE(::DeleteFileW(report.c_str()));
  // The folder is moved and a fresh copy is put at the same path. That path no longer names the
  // held file, so Launch must throw and the child must write no report.
  if (!::MoveFileW(folder.c_str(), (dir.Path() + L"\\moved").c_str())) {
    GTEST_SKIP() << "the folder of a held file cannot be moved here";
  }
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(test::BuildPath(L"tests/fixtures/child/test_child.exe").c_str(), exe.c_str(), FALSE));
  Utils::Process p;
  EXPECT_THROW(p.Launch(L"\"" + exe + L"\" \"whoami:" + report + L"\"", folder, held.get()), Utils::Exception);
  EXPECT_FALSE(test::FileExists(report));
}

TEST(Process, MissingProgramThrows) {
  Utils::Process p;
  // A missing program throws and leaves no output pipe.
  EXPECT_THROW(p.Launch(L"\"C:\\no\\such\\program.exe\" /S", Utils::SystemFolder()), Utils::Exception);
  EXPECT_EQ(p.Output(), nullptr);
}

TEST(NamedMutex, SecondAcquisitionHoldsNothing) {
  const std::wstring name = L"LumavoxTest_" + std::to_wstring(::GetCurrentProcessId());
  Utils::NamedMutex first(name);
  // FullName puts a fixed prefix in front of the given name.
  EXPECT_EQ(first.FullName(), L"D1A547DB89C0BC61_" + name);
  first.Acquire();
  ASSERT_TRUE(first.Held());

  Utils::NamedMutex again(name);
  // A second object in the same process does not gain the mutex, so Held stays false.
  again.Acquire();
  EXPECT_FALSE(again.Held());

  // Another process finds it taken; after release it can take it.
  auto otherProcessHolds = [&] {
    Utils::Process p;
    p.Launch(Child(L"mutex:" + name), Utils::SystemFolder());
    ReadToEnd(p.Output());
    ::WaitForSingleObject(p.ProcessHandle(), 10000);
    // The child exits with 0 only when it managed to take the mutex.
    return p.ExitCode() == 0;
  };
  EXPECT_FALSE(otherProcessHolds());
  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(otherProcessHolds());
}

}  // namespace
