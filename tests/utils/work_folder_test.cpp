// The protected folder the elevated installer works in and each run's
// folder in it, against Wine's real files, with the machine's answers
// (elevation, the system's folders, the descriptor a folder reads back)
// given by the test. Wine keeps no file descriptors and follows every link
// it opens: what is tested is the descriptor applied and the decision taken
// on each planted case, and that nothing behind a link is ever touched.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utils/contained_path.h"
#include "utils/held_folder.h"
#include "utils/process.h"
#include "utils/text.h"
#include "utils/work_folder.h"

namespace {

using Utils::WorkFolderProblem;

const std::wstring kElevatedRules = L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)";
const std::wstring kWineReadBack = L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)";

Utils::UniqueLocalMemory<PSECURITY_DESCRIPTOR> Descriptor(const std::wstring& sddl) {
  Utils::UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd.put(), nullptr);
  return sd;
}

bool IsFolder(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Name(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// The machine as a case sets it up: the system's folders are test folders,
// the descriptors read back are the case's, and every descriptor applied is
// noted by the folder it went to.
class Machine {
 public:
  explicit Machine(const std::wstring& root) : root_(root) {}

  Utils::WorkAreaQueries Queries() {
    Utils::WorkAreaQueries q;
    q.elevation = [this] { return elevation; };
    q.windowsFolder = [this] { return windows; };
    q.programData = [this] { return programData; };
    q.userTemp = [this] { return userTemp; };
    q.descriptorOf = [this](HANDLE folder) {
      // Windows keeps what was given to a folder; the protected folder reads
      // back as the case planted it. Wine keeps nothing: every folder reads
      // back as its Unix modes make it, the user's.
      if (!keepsRules) return Descriptor(kWineReadBack);
      const std::wstring path = Utils::FinalPathOf(folder);
      if (Applied(path) != L"<none>" && !Utils::SamePath(Name(path), L"~ZeltoTemp.92482B06FB471E17"))
        return Descriptor(Applied(path));
      return Descriptor(readBack);
    };
    q.applyDescriptor = [this](HANDLE folder, PSECURITY_DESCRIPTOR sd) {
      applied.emplace_back(Utils::FinalPathOf(folder), Utils::DescriptorText(sd));
      return true;
    };
    return q;
  }

  // The descriptor given to the folder at path; "<none>" when none was.
  std::wstring Applied(const std::wstring& path) const {
    for (const auto& [folder, sddl] : applied)
      if (Utils::SamePath(folder, path)) return sddl;
    return L"<none>";
  }

  int elevation = 1;
  std::wstring windows, programData, userTemp;
  std::wstring readBack = kElevatedRules;
  bool keepsRules = true;
  std::vector<std::pair<std::wstring, std::wstring>> applied;

 private:
  std::wstring root_;
};

// Elevated, the protected folder goes into %ProgramData% (Wine has no
// SystemTemp) with the administrators' rules, and so does every run's
// folder in it; not elevated, into the user's temporary path with the user
// allowed too. Run folders have names nobody can guess, one per run.
TEST(WorkFolder, RulesAppliedToTheProtectedFolderAndEachRunFolder) {
  test::TempDir tmp;
  Machine machine(tmp.Path());
  machine.programData = tmp / L"ProgramData";
  machine.userTemp = tmp / L"Temp\\";
  ASSERT_TRUE(::CreateDirectoryW(machine.programData.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((tmp / L"Temp").c_str(), nullptr));
  const Utils::WorkAreaQueries queries = machine.Queries();

  Utils::CWorkFolder::Made first = Utils::CWorkFolder::Make(queries);
  ASSERT_TRUE(first.folder) << Utils::WideToNarrow(Utils::WorkFolderProblemName(first.problem), CP_UTF8);
  const std::wstring root = machine.programData + L"\\~ZeltoTemp.92482B06FB471E17";
  EXPECT_EQ(first.folder->Root().Path(), root);
  const std::wstring run = first.folder->Path();
  EXPECT_EQ(run.rfind(root + L"\\run-", 0), 0u);
  EXPECT_EQ(Name(run).size(), 36u);
  EXPECT_EQ(Name(run).find_first_not_of(L"0123456789ABCDEFabcdef", 4), std::wstring::npos);
  EXPECT_TRUE(first.folder->Elevated());
  EXPECT_EQ(machine.Applied(root), kElevatedRules);
  EXPECT_EQ(machine.Applied(run), kElevatedRules);

  Utils::CWorkFolder::Made second = Utils::CWorkFolder::Make(queries);
  ASSERT_TRUE(second.folder);
  EXPECT_NE(second.folder->Path(), run);
  EXPECT_TRUE(IsFolder(run)) << "a run folder another run holds stays";

  machine.elevation = 0;
  Utils::CWorkFolder::Made user = Utils::CWorkFolder::Make(machine.Queries());
  ASSERT_TRUE(user.folder);
  EXPECT_EQ(user.folder->Root().Path(), tmp / L"Temp\\~ZeltoTemp.92482B06FB471E17");
  const std::wstring userRules = machine.Applied(user.folder->Path());
  EXPECT_EQ(userRules.rfind(L"D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;S-1-5-21", 0), 0u)
      << Utils::WideToNarrow(userRules, CP_UTF8);
}

// Where the system has its own temporary folder (a real folder, not a link),
// the protected folder goes there; otherwise into ProgramData; with neither
// there is no place, and the user is told so.
TEST(WorkFolder, SystemTempFirstThenProgramData) {
  test::TempDir tmp;
  Machine machine(tmp.Path());
  machine.windows = tmp / L"Windows";
  machine.programData = tmp / L"ProgramData";
  ASSERT_TRUE(Utils::CreateDirectories(machine.windows + L"\\SystemTemp"));
  ASSERT_TRUE(::CreateDirectoryW(machine.programData.c_str(), nullptr));
  {
    const Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(made.folder);
    EXPECT_EQ(made.folder->Root().Path(), machine.windows + L"\\SystemTemp\\~ZeltoTemp.92482B06FB471E17");
  }
  // The build plants a link named SystemTemp.
  machine.windows = test::BuildPath(L"tests/utils/planted/windows");
  {
    const Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(made.folder);
    EXPECT_EQ(made.folder->Root().Path(), machine.programData + L"\\~ZeltoTemp.92482B06FB471E17");
  }
  EXPECT_FALSE(test::FileExists(test::BuildPath(L"tests/utils/planted/target/~ZeltoTemp.92482B06FB471E17")));
  machine.windows.clear();
  machine.programData.clear();
  const Utils::CWorkFolder::Made none = Utils::CWorkFolder::Make(machine.Queries());
  EXPECT_FALSE(none.folder);
  EXPECT_EQ(none.problem, WorkFolderProblem::kNoPlace);
  EXPECT_EQ(Utils::WorkFolderProblemText(none.problem), L"临时工作目录不可用：系统没有可用的受保护目录");
}

// What may lie where the protected folder goes, and what becomes of it.
TEST(WorkFolder, PlantedInThePlaceOfTheProtectedFolder) {
  test::TempDir tmp;
  const std::wstring user = L"S-1-5-21-0-0-0-1000";
  enum class Plant { kNothing, kFolder, kFile, kHeldInside };
  const struct {
    const char* name;
    Plant plant;
    std::wstring readBack;  // the descriptor the planted folder reads back
    WorkFolderProblem problem;
    bool keptAsItWas;  // the same folder, what it held still there
  } cases[] = {
      {"nothing there", Plant::kNothing, kElevatedRules, WorkFolderProblem::kNone, false},
      {"ours from before", Plant::kFolder, kElevatedRules, WorkFolderProblem::kNone, true},
      {"owned by the user", Plant::kFolder, L"O:" + user + L"D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)",
       WorkFolderProblem::kNone, false},
      {"open to everyone", Plant::kFolder, L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;FA;;;WD)",
       WorkFolderProblem::kNone, false},
      {"inheriting from above", Plant::kFolder, L"O:BAD:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", WorkFolderProblem::kNone,
       false},
      {"a file", Plant::kFile, kElevatedRules, WorkFolderProblem::kNone, false},
      {"the user's, with a file held open in it", Plant::kHeldInside, L"O:" + user + L"D:(A;OICI;FA;;;WD)",
       WorkFolderProblem::kForeign, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(tmp.Path());
    machine.programData = tmp / (L"pd" + std::to_wstring(n++));
    ASSERT_TRUE(::CreateDirectoryW(machine.programData.c_str(), nullptr));
    machine.readBack = c.readBack;
    const std::wstring root = machine.programData + L"\\~ZeltoTemp.92482B06FB471E17";
    const std::wstring planted = root + L"\\lumavoxapp_un_asa.exe";
    const std::wstring stale = root + L"\\run-0123456789ABCDEF0123456789abcdef";
    Utils::Process holder;
    if (c.plant == Plant::kFile) {
      ASSERT_TRUE(test::WriteFileBytes(root, "planted"));
    } else if (c.plant != Plant::kNothing) {
      ASSERT_TRUE(Utils::CreateDirectories(stale + L"\\sub"));
      ASSERT_TRUE(test::WriteFileBytes(stale + L"\\sub\\readonly.dll", "left"));
      ASSERT_TRUE(::SetFileAttributesW((stale + L"\\sub\\readonly.dll").c_str(), FILE_ATTRIBUTE_READONLY));
      ASSERT_TRUE(test::WriteFileBytes(planted, "planted"));
    }
    if (c.plant == Plant::kHeldInside) {
      holder.Launch(L"\"" + test::BuildPath(L"tests/fixtures/child/test_child.exe") + L"\" \"hold:" + planted +
                        L"\" out:held sleep:8000",
                    Utils::SystemFolder());
      ASSERT_TRUE(test::WaitForOutput(holder.Output(), "held"));
    }

    const Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
    if (holder.ProcessHandle()) {
      ::TerminateProcess(holder.ProcessHandle(), 0);
      ::WaitForSingleObject(holder.ProcessHandle(), 5000);
    }
    EXPECT_EQ(made.problem, c.problem) << Utils::WideToNarrow(Utils::WorkFolderProblemName(made.problem), CP_UTF8);
    if (c.problem != WorkFolderProblem::kNone) {
      EXPECT_FALSE(made.folder);
      EXPECT_EQ(made.where, root);
      continue;
    }
    ASSERT_TRUE(made.folder);
    EXPECT_TRUE(IsFolder(root));
    // Kept: only the run folders an earlier run left go. Made anew: nothing
    // of what lay there is left, and the rules are given again.
    EXPECT_EQ(test::FileExists(planted), c.keptAsItWas);
    EXPECT_FALSE(test::FileExists(stale));
    EXPECT_EQ(machine.Applied(root), c.keptAsItWas ? L"<none>" : kElevatedRules);
  }
}

// Two runs at once share the protected folder. Where the system keeps the
// rules (Windows) a folder held by someone else with other rules is
// refused; where it keeps none (Wine, on which every folder reads back as
// the user's), the other run's folder is used as found.
TEST(WorkFolder, AnotherRunHoldingTheProtectedFolder) {
  for (const bool keepsRules : {true, false}) {
    SCOPED_TRACE(keepsRules ? "the system keeps the rules" : "the system keeps none");
    test::TempDir tmp;
    Machine machine(tmp.Path());
    machine.programData = tmp.Path();
    const Utils::CWorkFolder::Made first = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(first.folder);
    machine.keepsRules = keepsRules;
    machine.readBack = kWineReadBack;
    const Utils::CWorkFolder::Made second = Utils::CWorkFolder::Make(machine.Queries());
    EXPECT_EQ(second.problem, keepsRules ? WorkFolderProblem::kForeign : WorkFolderProblem::kNone);
    if (!keepsRules) {
      ASSERT_TRUE(second.folder);
      EXPECT_EQ(second.folder->Root().Path(), first.folder->Root().Path());
      EXPECT_NE(second.folder->Path(), first.folder->Path());
    }
    // The first run goes on in its folder; only its own run folders are in
    // the protected folder (the question asked of the system left nothing).
    EXPECT_TRUE(IsFolder(first.folder->Path()));
    size_t runs = 0;
    for (const auto& entry : first.folder->Root().List()) runs += entry.name.rfind(L"run-", 0) == 0;
    EXPECT_EQ(runs, keepsRules ? 1u : 2u);
  }
}

// What an unfinished download keeps for a later run lives in the product's
// downloads folder, which outlives runs: the next run finds the files the
// last one left, but for those nobody wrote to for a week and for anything
// that is no file, and an installed product empties it. Found with other
// rules where the system keeps them, it is made anew; where it keeps none
// (Wine), a folder found is used as it is, and so is the protected folder
// around it: made anew, neither could keep anything from run to run.
TEST(WorkFolder, TheDownloadsFolderOutlivesRunsForAWeek) {
  for (const bool keepsRules : {true, false}) {
    SCOPED_TRACE(keepsRules ? "the system keeps the rules" : "the system keeps none");
    test::TempDir tmp;
    Machine machine(tmp.Path());
    machine.programData = tmp.Path();
    machine.keepsRules = keepsRules;
    if (!keepsRules) machine.readBack = kWineReadBack;
    std::wstring downloads;
    {
      Utils::CWorkFolder::Made first = Utils::CWorkFolder::Make(machine.Queries());
      ASSERT_TRUE(first.folder);
      downloads = first.folder->Downloads();
      ASSERT_EQ(downloads, first.folder->Root().Path() + L"\\lumavoxapp.downloads");
      EXPECT_EQ(machine.Applied(downloads), kElevatedRules);
      EXPECT_EQ(first.folder->Downloads(), downloads) << "asked again, the same folder";
      ASSERT_TRUE(test::WriteFileBytes(downloads + L"\\fresh.part", "kept"));
      ASSERT_TRUE(test::WriteFileBytes(downloads + L"\\six_days.part", "kept"));
      ASSERT_TRUE(test::WriteFileBytes(downloads + L"\\eight_days.part", "old"));
      ASSERT_TRUE(::CreateDirectoryW((downloads + L"\\a folder").c_str(), nullptr));
      ASSERT_TRUE(test::WriteFileBytes(downloads + L"\\a folder\\inside", "no file of ours"));
      const auto age = [](const std::wstring& path, int days) {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{};
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ull;
        const FILETIME then{t.LowPart, t.HighPart};
        Utils::UniqueFileHandle file(
            ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        return file && ::SetFileTime(file.get(), nullptr, nullptr, &then);
      };
      ASSERT_TRUE(age(downloads + L"\\six_days.part", 6));
      ASSERT_TRUE(age(downloads + L"\\eight_days.part", 8));
    }
    machine.applied.clear();
    Utils::CWorkFolder::Made second = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(second.folder);
    ASSERT_EQ(second.folder->Downloads(), downloads);
    EXPECT_TRUE(test::FileExists(downloads + L"\\fresh.part"));
    EXPECT_TRUE(test::FileExists(downloads + L"\\six_days.part"));
    EXPECT_FALSE(test::FileExists(downloads + L"\\eight_days.part"));
    EXPECT_FALSE(test::FileExists(downloads + L"\\a folder"));
    EXPECT_EQ(machine.Applied(downloads), L"<none>") << "found as it was left: not made anew";

    second.folder->ForgetDownloads();
    EXPECT_TRUE(IsFolder(downloads));
    EXPECT_FALSE(test::FileExists(downloads + L"\\fresh.part"));
    EXPECT_FALSE(test::FileExists(downloads + L"\\six_days.part"));
  }
  // Found with other rules where the system keeps them: made anew, empty.
  test::TempDir tmp;
  Machine machine(tmp.Path());
  machine.programData = tmp.Path();
  const std::wstring root = tmp.Path() + L"\\~ZeltoTemp.92482B06FB471E17";
  ASSERT_TRUE(Utils::CreateDirectories(root + L"\\lumavoxapp.downloads"));
  ASSERT_TRUE(test::WriteFileBytes(root + L"\\lumavoxapp.downloads\\planted.part", "planted"));
  machine.readBack = kWineReadBack;  // what a folder made by someone else reads back
  Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
  ASSERT_TRUE(made.folder);
  EXPECT_EQ(made.folder->Downloads(), root + L"\\lumavoxapp.downloads");
  EXPECT_FALSE(test::FileExists(root + L"\\lumavoxapp.downloads\\planted.part"));
  EXPECT_EQ(machine.Applied(root + L"\\lumavoxapp.downloads"), kElevatedRules);
}

// A link where the protected folder goes (or SystemTemp) is never followed:
// Wine cannot take a link away itself, so the place is refused, and the
// folder it leads to stays as it was.
TEST(WorkFolder, ALinkInThePlaceOfTheProtectedFolderIsRefusedAndNotFollowed) {
  Machine machine(L"");
  machine.programData = test::BuildPath(L"tests/utils/planted/programdata");
  const std::wstring target = test::BuildPath(L"tests/utils/planted/target");
  ASSERT_NE(::GetFileAttributesW((machine.programData + L"\\~ZeltoTemp.92482B06FB471E17").c_str()) &
                FILE_ATTRIBUTE_REPARSE_POINT,
            0u)
      << "the build plants the link";
  ASSERT_TRUE(test::WriteFileBytes(target + L"\\kept.txt", "kept"));

  const Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
  EXPECT_FALSE(made.folder);
  EXPECT_EQ(made.problem, WorkFolderProblem::kLink);
  EXPECT_EQ(Utils::WorkFolderProblemText(made.problem), L"临时工作目录不可用：目录位置被一个链接占用");
  EXPECT_TRUE(test::FileExists(target + L"\\kept.txt"));
  EXPECT_TRUE(machine.applied.empty()) << "rules were given to what the link leads to";
  ::DeleteFileW((target + L"\\kept.txt").c_str());
}

// The run folder is held for the run: nobody renames or deletes it; at the
// end it goes through its handle with everything in it, and what another
// process still holds keeps it there for a later run to remove.
TEST(WorkFolder, TheRunFolderIsHeldAndRemovedThroughItsHandle) {
  test::TempDir tmp;
  Machine machine(tmp.Path());
  machine.programData = tmp.Path();
  std::wstring run;
  {
    Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(made.folder);
    run = made.folder->Path();
    EXPECT_FALSE(::MoveFileW(run.c_str(), (tmp / L"moved").c_str()));
    EXPECT_FALSE(::RemoveDirectoryW(run.c_str()));
    ASSERT_TRUE(Utils::CreateDirectories(run + L"\\nsA1B2.tmp\\plugins"));
    ASSERT_TRUE(test::WriteFileBytes(run + L"\\nsA1B2.tmp\\plugins\\System.dll", "x"));
    ASSERT_TRUE(test::WriteFileBytes(run + L"\\__Package_lumavoxapp.exe", "x"));
    ASSERT_TRUE(::SetFileAttributesW((run + L"\\__Package_lumavoxapp.exe").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(made.folder->Remove());
    EXPECT_FALSE(test::FileExists(run));
  }

  Utils::Process holder;
  {
    Utils::CWorkFolder::Made made = Utils::CWorkFolder::Make(machine.Queries());
    ASSERT_TRUE(made.folder);
    run = made.folder->Path();
    const std::wstring held = run + L"\\held.log";
    ASSERT_TRUE(test::WriteFileBytes(held, "x"));
    holder.Launch(L"\"" + test::BuildPath(L"tests/fixtures/child/test_child.exe") + L"\" \"hold:" + held +
                      L"\" out:held sleep:8000",
                  Utils::SystemFolder());
    ASSERT_TRUE(test::WaitForOutput(holder.Output(), "held"));
    EXPECT_FALSE(made.folder->Remove());
  }
  EXPECT_TRUE(test::FileExists(run));
  ::TerminateProcess(holder.ProcessHandle(), 0);
  ::WaitForSingleObject(holder.ProcessHandle(), 5000);
  // The next run takes away what this one left.
  const Utils::CWorkFolder::Made next = Utils::CWorkFolder::Make(machine.Queries());
  ASSERT_TRUE(next.folder);
  EXPECT_FALSE(test::FileExists(run));
}

// The removal takes away an entry only through a handle that shows it is
// the very entry listed, at its place: what a link leads to never goes.
TEST(HeldFolder, RemovalDecisionForEachEntry) {
  using Utils::EntryRemoval;
  const DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  const DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    const char* name;
    Utils::ListedEntry listed;
    Utils::OpenedEntry opened;
    EntryRemoval decision;
  } cases[] = {
      {"a file", {7, kFile}, {true, 7, kFile, true}, EntryRemoval::kDeleteFile},
      {"a read-only file",
       {7, kFile | FILE_ATTRIBUTE_READONLY},
       {true, 7, kFile | FILE_ATTRIBUTE_READONLY, true},
       EntryRemoval::kDeleteFile},
      {"a folder", {8, kDir}, {true, 8, kDir, true}, EntryRemoval::kEmptyFirst},
      {"a link opened as itself (Windows)",
       {9, kDir | kLink},
       {true, 9, kDir | kLink, true},
       EntryRemoval::kDeleteLink},
      {"a folder link Wine followed", {9, kDir | kLink}, {true, 9, kDir, true}, EntryRemoval::kLeave},
      {"a file link Wine followed (listed as a file)", {10, kFile}, {true, 10, kFile, false}, EntryRemoval::kLeave},
      {"replaced between listing and opening", {7, kFile}, {true, 11, kFile, true}, EntryRemoval::kLeave},
      {"a file where a folder was listed", {8, kDir}, {true, 8, kFile, true}, EntryRemoval::kLeave},
      {"not opened (held by someone)", {7, kFile}, {false, 0, 0, false}, EntryRemoval::kLeave},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::DecideEntryRemoval(c.listed, c.opened), c.decision) << c.name;
}

// A tree with links planted by the build (a link to a folder and one to a
// file, each leading out of it): removing it takes away what is its own
// and never what the links lead to.
TEST(HeldFolder, RemovingATreeNeverFollowsALinkInIt) {
  const std::wstring tree = test::BuildPath(L"tests/utils/planted/tree");
  const std::wstring outside = test::BuildPath(L"tests/utils/planted/outside");
  ASSERT_TRUE(test::WriteFileBytes(outside + L"\\inside.txt", "outside"));
  ASSERT_TRUE(test::WriteFileBytes(test::BuildPath(L"tests/utils/planted/outside-file.txt"), "outside"));
  ASSERT_TRUE(Utils::CreateDirectories(tree + L"\\own\\deeper"));
  ASSERT_TRUE(test::WriteFileBytes(tree + L"\\own\\deeper\\file.txt", "own"));
  ASSERT_TRUE(test::WriteFileBytes(tree + L"\\own.txt", "own"));

  std::unique_ptr<Utils::CHeldFolder> held = Utils::CHeldFolder::Open(tree, DELETE);
  ASSERT_TRUE(held);
  // Wine leaves the links (it cannot name a link itself), so the tree stays.
  EXPECT_FALSE(held->Remove());
  EXPECT_FALSE(test::FileExists(tree + L"\\own.txt"));
  EXPECT_FALSE(test::FileExists(tree + L"\\own"));
  EXPECT_TRUE(test::FileExists(outside + L"\\inside.txt"));
  EXPECT_TRUE(test::FileExists(test::BuildPath(L"tests/utils/planted/outside-file.txt")));
  EXPECT_TRUE(IsFolder(outside));
}

TEST(WorkFolder, ProgramDataIsExpandedWithTheSystemsOwnValues) {
  const struct {
    const wchar_t* setting;
    const wchar_t* windows;
    const wchar_t* expected;
  } cases[] = {
      {L"%SystemDrive%\\ProgramData", L"C:\\Windows", L"C:\\ProgramData"},
      {L"%SYSTEMDRIVE%\\ProgramData\\", L"D:\\WINNT", L"D:\\ProgramData"},
      {L"%SystemRoot%\\..\\Data", L"C:\\Windows", L"C:\\Windows\\..\\Data"},
      {L"E:\\Shared", L"C:\\Windows", L"E:\\Shared"},
      {L"", L"C:\\Windows", L"C:\\ProgramData"},
      // A variable the user's environment could set is never read.
      {L"%USERPROFILE%\\ProgramData", L"C:\\Windows", L""},
      {L"%ProgramData%", L"C:\\Windows", L""},
      {L"relative\\ProgramData", L"C:\\Windows", L""},
      {L"%SystemDrive%\\ProgramData", L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::ExpandProgramData(c.setting, c.windows), c.expected) << Utils::WideToNarrow(c.setting, CP_UTF8);
  // This machine's answer is Wine's C:\ProgramData.
  EXPECT_EQ(Utils::WorkAreaQueries::System().programData(), L"C:\\ProgramData");
}

}  // namespace
