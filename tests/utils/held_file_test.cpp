// The held file against a second process that tries to change it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "utils/folders.h"
#include "utils/held_file.h"
#include "utils/process.h"

namespace {

using Utils::HeldFile;

// Runs the test child's tamper command on path in a process of its own;
// the exit code has a bit for each change that worked.
DWORD TamperFromOtherProcess(const std::wstring& path) {
  Utils::Process p;
  // The child runs in the system folder with the path quoted after "tamper:", and gets 20 s before
  // its exit code is read.
  p.Launch(L"\"" + test::BuildPath(L"tests/fixtures/child/test_child.exe") + L"\" \"tamper:" + path + L"\"",
           Utils::SystemFolder());
  ::WaitForSingleObject(p.ProcessHandle(), 20000);
  return p.ExitCode();
}

std::string Contents(const HeldFile& f) {
  std::string data(static_cast<size_t>(f.Size()), '\0');
  size_t got = 0;
  // Reads Size() bytes from offset 0; a failed or short read gives "<unreadable>", and an empty
  // file skips the read and gives "".
  if (!data.empty() && (!f.ReadAt(0, &data[0], data.size(), got) || got != data.size())) return "<unreadable>";
  return data;
}

TEST(HeldFile, NobodyElseCanWriteReplaceRenameOrDeleteIt) {
  test::TempDir dir;
  const std::wstring part = dir.Path() + L"\\package.exe.part";
  const std::wstring package = dir.Path() + L"\\package.exe";

  auto held = HeldFile::OpenForWriting(part, HeldFile::Create::kTruncate);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->Append("MZ-checked", 10));
  // Zero: not one of the child's changes succeeded.
  EXPECT_EQ(TamperFromOtherProcess(part), 0u) << "while it is written";

  // The file is renamed through the held handle; the old name is gone, and the hold now answers
  // for the new one.
  ASSERT_TRUE(held->MoveTo(package));
  EXPECT_EQ(held->Path(), package);
  EXPECT_FALSE(test::FileExists(part));
  EXPECT_TRUE(held->IsAt(package));
  EXPECT_EQ(TamperFromOtherProcess(package), 0u) << "after its rename";

  // ReopenForReading takes the writing hold and returns one that cannot write but still shuts the
  // child out.
  held = HeldFile::ReopenForReading(std::move(held));
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->Writable());
  EXPECT_EQ(TamperFromOtherProcess(package), 0u) << "while it waits to be started";
  EXPECT_EQ(Contents(*held), "MZ-checked");
  EXPECT_EQ(held->Md5(), "7b2319fc1b6bfb4d0dc7b2d88523dae6");

  held.reset();
  // Without this nonzero result, the zeros above could come from a child that changes nothing at
  // all.
  EXPECT_NE(TamperFromOtherProcess(package), 0u) << "the tamper check itself works once the file is let go";
}

TEST(HeldFile, AReaderSeesWhatIsAppendedAndLetsNobodyElseIn) {
  test::TempDir dir;
  const std::wstring part = dir.Path() + L"\\package.exe_1";
  auto held = HeldFile::OpenForWriting(part, HeldFile::Create::kTruncate);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->Append("MZ", 2));
  // The reader comes from the hold itself, so it shares the file while the hold keeps writing.
  auto reader = held->OpenReader();
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->Writable());
  ASSERT_TRUE(held->Append("-checked", 8));
  EXPECT_EQ(Contents(*reader), "MZ-checked");
  EXPECT_EQ(TamperFromOtherProcess(part), 0u) << "beside the reader";

  // The hold still cuts, extends and renames its file beside the reader.
  ASSERT_TRUE(held->Truncate(2));
  auto other = HeldFile::OpenForWriting(dir.Path() + L"\\other", HeldFile::Create::kTruncate);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Append("0123456789", 10));
  // Truncated to "MZ", then the bytes of other from offset 4, "456789", are appended: "MZ456789".
  ASSERT_TRUE(held->AppendFrom(*other, 4));
  EXPECT_EQ(Contents(*reader), "MZ456789");
  ASSERT_TRUE(held->MoveTo(dir.Path() + L"\\package.exe"));
  // The rename leaves the reader's view unchanged.
  EXPECT_EQ(Contents(*reader), "MZ456789");
}

TEST(HeldFile, CannotBeHeldWhileAnotherProcessMayWriteIt) {
  test::TempDir dir;
  const std::wstring path = dir.Path() + L"\\package.exe";
  ASSERT_TRUE(test::WriteFileBytes(path, "bytes"));
  Utils::Process holder;
  // The child opens the file for writing, prints "held" and sleeps 3000 ms while it keeps it.
  holder.Launch(L"\"" + test::BuildPath(L"tests/fixtures/child/test_child.exe") + L"\" \"holdw:" + path +
                    L"\" out:held sleep:3000",
                Utils::SystemFolder());
  ASSERT_TRUE(test::WaitForOutput(holder.Output(), "held"));
  DWORD error = 0;
  EXPECT_FALSE(HeldFile::OpenForReading(path, &error));
  // The error out-parameter reports why the hold was refused.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(HeldFile::OpenForWriting(path, HeldFile::Create::kKeep, &error));
  ::TerminateProcess(holder.ProcessHandle(), 0);
  ::WaitForSingleObject(holder.ProcessHandle(), 10000);
  // Once the writer is gone, the same file can be held.
  EXPECT_TRUE(HeldFile::OpenForReading(path));
}

TEST(HeldFile, DigestIsOfTheBytesOnDiskUnderTheHandle) {
  test::TempDir dir;
  const std::wstring path = dir.Path() + L"\\part";
  auto held = HeldFile::OpenForWriting(path, HeldFile::Create::kTruncate);
  ASSERT_TRUE(held);
  // "abc" in two appends, read back through the same handle.
  ASSERT_TRUE(held->Append("a", 1));
  ASSERT_TRUE(held->Append("bc", 2));
  EXPECT_EQ(held->Size(), 3);
  // The digest of "abc" as a lowercase hex string.
  EXPECT_EQ(held->Md5(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(held->Truncate(0));
  // After Truncate(0) the digest is of no bytes at all.
  EXPECT_EQ(held->Md5(), "d41d8cd98f00b204e9800998ecf8427e");

  // Keep reuses what is there; Truncate starts empty.
  ASSERT_TRUE(held->Append("xyz", 3));
  held.reset();
  held = HeldFile::OpenForWriting(path, HeldFile::Create::kKeep);
  ASSERT_TRUE(held);
  EXPECT_EQ(Contents(*held), "xyz");
  held.reset();
  held = HeldFile::OpenForWriting(path, HeldFile::Create::kTruncate);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Size(), 0);
}

}  // namespace
