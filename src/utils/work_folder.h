#pragma once
// Where the installer puts and runs the programs it starts elevated (the
// package and the old version's uninstaller copy): a folder only the
// administrators and SYSTEM can write, all the way up, so that no process
// of the user can plant a library beside them or swap them.
//
// Elevated, the protected folder is "~ZeltoTemp.92482B06FB471E17" in the
// system's own temporary folder (%SystemRoot%\SystemTemp) where the system
// has one and lets us make it, otherwise in %ProgramData%; both are found
// through the system's queries, never through the environment the user
// gave the process. It is made with the private folder rules (owner the
// administrators, access for them and SYSTEM only, nothing inherited);
// found with other rules, it is taken away and made anew (refused when
// that cannot be done), and a link in its place is taken away itself or,
// where that cannot be done, refused. Found with other rules while another
// process holds it, it is refused, unless the system keeps no rules at all
// (Wine, where every folder reads back as the user's): then it is another
// run's, used as found. Not
// elevated (a test, since the manifest asks for elevation) it is the
// private folder under the user's temporary path.
//
// Every run makes a folder of its own inside it with an unpredictable name
// and holds it for the run (without delete access, so that the programs it
// starts can run in it); at the end it is removed through handles, opened
// relative to the held protected folder, never by a path looked up again.
// Run folders an earlier run left behind (it ended without cleaning up) are
// removed when found, unless another run still holds them. Anything else in
// the protected folder is kept: the product's downloads folder there
// outlives runs (Downloads()).

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/held_folder.h"

namespace Utils {

// What the work folder asks of the machine; tests give other answers.
struct WorkAreaQueries {
  // 1 elevated, 0 not, -1 unknown (counted as elevated).
  std::function<int()> elevation;
  // The system's Windows folder (GetSystemWindowsDirectoryW).
  std::function<std::wstring()> windowsFolder;
  // The machine's program-data folder, from the machine's own settings.
  std::function<std::wstring()> programData;
  // The user's temporary path: the place when not elevated.
  std::function<std::wstring()> userTemp;
  // The owner and access list of an open folder; null when unreadable.
  std::function<UniqueLocalMemory<PSECURITY_DESCRIPTOR>(HANDLE folder)> descriptorOf;
  // Gives an open folder the descriptor; false when the system refuses.
  std::function<bool(HANDLE folder, PSECURITY_DESCRIPTOR sd)> applyDescriptor;

  static WorkAreaQueries System();
};

// Why there is no work folder; each has its own text for the user.
enum class WorkFolderProblem {
  kNone,
  kNoPlace,      // the system names no folder to work in
  kLink,         // a link lies where the protected folder goes, and stays
  kForeign,      // a folder with other rules lies there and cannot be taken away
  kCannotMake,   // the protected folder cannot be made or given its rules
  kNoRunFolder,  // the run's own folder cannot be made in it
};
// For the log.
const wchar_t* WorkFolderProblemName(WorkFolderProblem problem);
// For the user: what went wrong with the folder, in the installer's words.
std::wstring WorkFolderProblemText(WorkFolderProblem problem);

// The program-data folder as the machine's settings name it, expanded with
// the system's own values (the Windows folder and its drive): a variable
// the user could set is never read. windowsFolder is the system's Windows
// folder; profileListValue the machine's "ProgramData" setting (empty when
// unset: the system drive's ProgramData). Empty when the setting names a
// variable of any other kind.
std::wstring ExpandProgramData(const std::wstring& profileListValue, const std::wstring& windowsFolder);

class CWorkFolder {
 public:
  struct Made {
    std::unique_ptr<CWorkFolder> folder;
    WorkFolderProblem problem = WorkFolderProblem::kNone;
    std::wstring where;  // the folder the problem is with
  };
  // The protected folder, checked or made, and a new run folder in it.
  static Made Make(const WorkAreaQueries& queries = WorkAreaQueries::System());

  // Removes the run folder (Remove) and lets go of the protected folder.
  ~CWorkFolder();
  CWorkFolder(const CWorkFolder&) = delete;
  CWorkFolder& operator=(const CWorkFolder&) = delete;

  // The run's folder, without a closing backslash.
  const std::wstring& Path() const { return run_->Path(); }
  // The protected folder, held for the run and checked (its rules, no link).
  const CHeldFolder& Root() const { return *root_; }
  bool Elevated() const { return elevated_; }
  // True when the open file lies inside the run folder (final paths).
  bool Contains(HANDLE file) const { return run_ && run_->Contains(file); }

  // Lets go of the run folder and removes it with what it holds through the
  // held protected folder, only while its name there still names the folder
  // held until now; false (logged) when anything was left. Once done,
  // Path() stays as it was.
  bool Remove();

  // How long what an unfinished download left is kept for a later run.
  static constexpr int kDownloadsKeepDays = 7;
  // The product's folder for what an unfinished download keeps for a later
  // run: "<product>.downloads" in the protected folder, made with the same
  // rules or checked like the protected folder, and held from the first
  // call on. Only files belong there: anything else, and every file nobody
  // wrote to for kDownloadsKeepDays days, is taken away as it is opened, so
  // that a download never finished does not stay for ever. Empty when it
  // cannot be had (a download then keeps its parts in the run folder, for
  // this run). Not from two threads at once.
  std::wstring Downloads();
  // Takes away what the downloads folder holds: the product is installed,
  // nothing of its downloads is worth keeping.
  void ForgetDownloads();

 private:
  CWorkFolder(std::unique_ptr<CHeldFolder> root, std::unique_ptr<CHeldFolder> run, bool elevated,
              WorkAreaQueries queries);

  std::unique_ptr<CHeldFolder> root_;
  std::unique_ptr<CHeldFolder> run_;
  bool elevated_;
  WorkAreaQueries queries_;
  bool removed_ = false;
  bool downloadsTried_ = false;
  std::unique_ptr<CHeldFolder> downloads_;
};

// The private folder at path under the rules, checked or made, and held:
// a folder found with other rules is taken away with what it holds and made
// anew; something else in its place (a file, a link) is taken away itself
// where the system lets a handle name it, otherwise refused. Null and the
// problem when there is none.
std::unique_ptr<CHeldFolder> HoldPrivateFolder(const std::wstring& path, const CPrivateFolderRules& rules,
                                               const WorkAreaQueries& queries, WorkFolderProblem* problem);

// The prefix of run folder names.
constexpr wchar_t kRunFolderPrefix[] = L"run-";

}  // namespace Utils
