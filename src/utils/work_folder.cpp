#include "utils/work_folder.h"

#include <cwctype>

#include "utils/identity.h"
#include "utils/log.h"
#include "utils/product_identity.h"

namespace Utils {
namespace {

std::wstring WithoutClosingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool IsFolderOfItsOwn(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Replaces every occurrence of %name% (any letter case) with value.
std::wstring ReplaceVariable(std::wstring text, const std::wstring& name, const std::wstring& value) {
  const std::wstring variable = L"%" + name + L"%";
  for (size_t at = 0; at + variable.size() <= text.size();) {
    if (::CompareStringOrdinal(text.c_str() + at, static_cast<int>(variable.size()), variable.c_str(),
                               static_cast<int>(variable.size()), TRUE) == CSTR_EQUAL) {
      text.replace(at, variable.size(), value);
      at += value.size();
    } else {
      ++at;
    }
  }
  return text;
}

// Taken away where an earlier run left them; one another run holds stays.
void RemoveStaleRuns(const CHeldFolder& root) {
  const std::wstring prefix = kRunFolderPrefix;
  for (const CHeldFolder::Entry& entry : root.List()) {
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    DWORD error = 0;
    std::unique_ptr<CHeldFolder> stale = root.OpenChild(entry.name, &error);
    if (!stale) {
      DEBUG_LOG_LINE(L"run folder %s left: %lu", entry.name.c_str(), error);
      continue;
    }
    DEBUG_LOG_LINE(L"run folder %s of an earlier run removed: %d", entry.name.c_str(), stale->Remove() ? 1 : 0);
  }
}

// Our own hold lets nobody delete the run folder, us included: it goes
// through the held protected folder, by its name there and only while that
// name still names the folder held until now.
bool RemoveRunFolder(const CHeldFolder& root, CHeldFolder& run) {
  const uint64_t id = run.Id();
  const std::wstring name = run.Path().substr(run.Path().find_last_of(L'\\') + 1);
  run.LetGo();
  return id != 0 && root.RemoveEntry(name, id);
}

// Whether this system keeps the owner and access list given to a folder: a
// folder made here now with the rules reads them back. Whatever fails
// counts as kept, the strict answer.
bool KeepsRules(const CHeldFolder& folder, const CPrivateFolderRules& rules, const WorkAreaQueries& queries) {
  const std::wstring id = NewGuidString();
  if (id.empty()) return true;
  // Named as a run folder: one left behind goes with the stale ones.
  std::unique_ptr<CHeldFolder> probe = folder.MakeChild(kRunFolderPrefix + id, rules.Descriptor());
  if (!probe) return true;
  const bool kept = !queries.applyDescriptor(probe->Handle(), rules.Descriptor()) ||
                    rules.Holds(queries.descriptorOf(probe->Handle()).get());
  RemoveRunFolder(folder, *probe);
  return kept;
}

}  // namespace

const wchar_t* WorkFolderProblemName(WorkFolderProblem problem) {
  switch (problem) {
    case WorkFolderProblem::kNone:
      return L"none";
    case WorkFolderProblem::kNoPlace:
      return L"the system names no folder to work in";
    case WorkFolderProblem::kLink:
      return L"a link lies where the protected folder goes";
    case WorkFolderProblem::kForeign:
      return L"a folder with another owner or wider access lies there and cannot be removed";
    case WorkFolderProblem::kCannotMake:
      return L"the protected folder cannot be made";
    case WorkFolderProblem::kNoRunFolder:
      return L"the run folder cannot be made";
  }
  return L"?";
}

std::wstring WorkFolderProblemText(WorkFolderProblem problem) {
  const std::wstring lead = L"临时工作目录不可用：";
  switch (problem) {
    case WorkFolderProblem::kNone:
      return L"";
    case WorkFolderProblem::kNoPlace:
      return lead + L"系统没有可用的受保护目录";
    case WorkFolderProblem::kLink:
      return lead + L"目录位置被一个链接占用";
    case WorkFolderProblem::kForeign:
      return lead + L"目录已被他人创建且无法清除";
    case WorkFolderProblem::kCannotMake:
      return lead + L"无法创建受保护的目录";
    case WorkFolderProblem::kNoRunFolder:
      return lead + L"无法创建本次安装的目录";
  }
  return lead;
}

std::wstring ExpandProgramData(const std::wstring& profileListValue, const std::wstring& windowsFolder) {
  if (windowsFolder.size() < 3 || !std::iswalpha(windowsFolder[0]) || windowsFolder[1] != L':' ||
      windowsFolder[2] != L'\\')
    return L"";
  const std::wstring drive = windowsFolder.substr(0, 2);
  if (profileListValue.empty()) return drive + L"\\ProgramData";
  std::wstring path = ReplaceVariable(profileListValue, L"SystemDrive", drive);
  path = ReplaceVariable(path, L"SystemRoot", WithoutClosingSlash(windowsFolder));
  path = ReplaceVariable(path, L"windir", WithoutClosingSlash(windowsFolder));
  if (path.find(L'%') != std::wstring::npos) return L"";
  if (path.size() < 3 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\') return L"";
  return WithoutClosingSlash(path);
}

WorkAreaQueries WorkAreaQueries::System() {
  WorkAreaQueries q;
  q.elevation = ProcessElevation;
  q.windowsFolder = [] {
    wchar_t path[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemWindowsDirectoryW(path, MAX_PATH);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
  };
  q.programData = [windowsFolder = q.windowsFolder] {
    // The machine's setting, not the process's %ProgramData%: the user's
    // environment reaches an elevated process too.
    wchar_t value[MAX_PATH + 1] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    const LSTATUS status =
        ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                       L"ProgramData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size);
    return ExpandProgramData(status == ERROR_SUCCESS ? std::wstring(value) : std::wstring(), windowsFolder());
  };
  q.userTemp = [] {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(temp, n);
  };
  q.descriptorOf = [](HANDLE folder) { return DescriptorOf(folder); };
  q.applyDescriptor = [](HANDLE folder, PSECURITY_DESCRIPTOR sd) { return ApplyDescriptor(folder, sd); };
  return q;
}

std::unique_ptr<CHeldFolder> HoldPrivateFolder(const std::wstring& folderPath, const CPrivateFolderRules& rules,
                                               const WorkAreaQueries& queries, WorkFolderProblem* problem) {
  auto fail = [&](WorkFolderProblem why) -> std::unique_ptr<CHeldFolder> {
    if (problem) *problem = why;
    return nullptr;
  };
  if (!rules.Valid()) return fail(WorkFolderProblem::kCannotMake);
  const std::wstring path = WithoutClosingSlash(folderPath);
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 >= path.size()) return fail(WorkFolderProblem::kNoPlace);
  const std::wstring parent = path.substr(0, slash == 2 ? 3 : slash);
  const std::wstring name = path.substr(slash + 1);

  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    DWORD error = 0;
    if (std::unique_ptr<CHeldFolder> held = CHeldFolder::Open(path, 0, &error)) {
      if (rules.Holds(queries.descriptorOf(held->Handle()).get())) return held;
      // Where the system keeps no rules at all (Wine, where every folder
      // reads back as someone else's), no folder can show them, one made
      // anew no more than this one: it is used as found (another run may be
      // working in it, and what a later run is to continue is kept in it).
      // Where the system keeps them, one with other rules is not ours.
      if (!KeepsRules(*held, rules, queries)) {
        DEBUG_LOG_LINE(L"private folder %s: this system keeps no rules, used as found", path.c_str());
        return held;
      }
      // Made by someone else, or open to more than it should be: what is in
      // it may not be ours. Only a folder made anew is.
      held.reset();  // our own hold would refuse the deleting one
      std::unique_ptr<CHeldFolder> deleting = CHeldFolder::Open(path, DELETE, &error);
      if (!deleting || !deleting->Remove()) {
        DEBUG_LOG_LINE(L"private folder refused: %s has another owner or wider access and cannot be removed",
                       path.c_str());
        return fail(WorkFolderProblem::kForeign);
      }
      DEBUG_LOG_LINE(L"private folder %s had another owner or wider access: made anew", path.c_str());
    } else {
      // No folder of its own: a file, or a link, which would lead our
      // writes and the programs we start somewhere else. Only the thing
      // itself may go, never what a link leads to.
      const std::unique_ptr<CHeldFolder> above = CHeldFolder::Open(parent);
      const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || error == ERROR_CANT_ACCESS_FILE;
      if (!above || !above->RemoveEntry(name)) {
        DEBUG_LOG_LINE(L"private folder refused: %s is %s and cannot be taken away itself", path.c_str(),
                       link ? L"a link or reached through one" : L"no folder");
        return fail(link ? WorkFolderProblem::kLink : WorkFolderProblem::kForeign);
      }
      DEBUG_LOG_LINE(L"private folder %s: what lay in its place was taken away", path.c_str());
    }
  }
  if (!rules.Create(path)) {
    DEBUG_LOG_LINE(L"private folder %s cannot be made (%lu)", path.c_str(), ::GetLastError());
    return fail(WorkFolderProblem::kCannotMake);
  }
  DWORD error = 0;
  std::unique_ptr<CHeldFolder> held = CHeldFolder::Open(path, WRITE_DAC | WRITE_OWNER, &error);
  // Ours now: given the rules once more (not every system takes them from
  // the creation), not judged by what the system reads back (Wine keeps no
  // descriptors, only Unix modes).
  if (!held || !queries.applyDescriptor(held->Handle(), rules.Descriptor())) {
    DEBUG_LOG_LINE(L"private folder %s cannot be held or given its rules (%lu)", path.c_str(),
                   held ? ::GetLastError() : error);
    return fail(WorkFolderProblem::kCannotMake);
  }
  return held;
}

CWorkFolder::Made CWorkFolder::Make(const WorkAreaQueries& queries) {
  Made made;
  const bool elevated = queries.elevation() != 0;
  const CPrivateFolderRules rules(elevated);
  std::vector<std::wstring> places;
  if (elevated) {
    const std::wstring windows = WithoutClosingSlash(queries.windowsFolder());
    if (!windows.empty() && IsFolderOfItsOwn(Join(windows, L"SystemTemp")))
      places.push_back(Join(windows, L"SystemTemp"));
    const std::wstring programData = WithoutClosingSlash(queries.programData());
    if (!programData.empty()) places.push_back(programData);
  } else {
    const std::wstring temp = WithoutClosingSlash(queries.userTemp());
    if (!temp.empty()) places.push_back(temp);
  }
  made.problem = WorkFolderProblem::kNoPlace;
  std::unique_ptr<CHeldFolder> root;
  for (const std::wstring& place : places) {
    made.where = Join(place, kPrivateFolderName);
    root = HoldPrivateFolder(made.where, rules, queries, &made.problem);
    if (root) break;
    DEBUG_LOG_LINE(L"no work folder in %s: %s", place.c_str(), WorkFolderProblemName(made.problem));
  }
  if (!root) return made;
  RemoveStaleRuns(*root);

  // Nobody can guess the name, so nobody can have prepared anything under it.
  const std::wstring id = NewGuidString();
  DWORD error = ERROR_INVALID_NAME;
  std::unique_ptr<CHeldFolder> run =
      id.empty() ? nullptr : root->MakeChild(kRunFolderPrefix + id, rules.Descriptor(), &error);
  if (run && !queries.applyDescriptor(run->Handle(), rules.Descriptor())) {
    error = ::GetLastError();
    RemoveRunFolder(*root, *run);
    run.reset();
  }
  if (!run) {
    DEBUG_LOG_LINE(L"no run folder in %s: %lu", made.where.c_str(), error);
    made.problem = WorkFolderProblem::kNoRunFolder;
    return made;
  }
  DEBUG_LOG_LINE(L"work folder %s", run->Path().c_str());
  made.problem = WorkFolderProblem::kNone;
  made.where = run->Path();
  made.folder.reset(new CWorkFolder(std::move(root), std::move(run), elevated, queries));
  return made;
}

CWorkFolder::CWorkFolder(std::unique_ptr<CHeldFolder> root, std::unique_ptr<CHeldFolder> run, bool elevated,
                         WorkAreaQueries queries)
    : root_(std::move(root)), run_(std::move(run)), elevated_(elevated), queries_(std::move(queries)) {}

std::wstring CWorkFolder::Downloads() {
  if (!downloadsTried_) {
    downloadsTried_ = true;
    const CPrivateFolderRules rules(elevated_);
    WorkFolderProblem problem = WorkFolderProblem::kNone;
    downloads_ = HoldPrivateFolder(Join(root_->Path(), std::wstring(Product::kAppId) + L".downloads"), rules, queries_,
                                   &problem);
    if (!downloads_) {
      DEBUG_LOG_LINE(L"no downloads folder in %s: %s", root_->Path().c_str(), WorkFolderProblemName(problem));
    } else {
      FILETIME now{};
      ::GetSystemTimeAsFileTime(&now);
      const auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
      };
      const uint64_t keep = static_cast<uint64_t>(kDownloadsKeepDays) * 24 * 3600 * 10000000ull;
      for (const CHeldFolder::Entry& entry : downloads_->List()) {
        const std::wstring path = Join(downloads_->Path(), entry.name);
        UniqueFileHandle file(
            ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        const bool plain = (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                           file && ::GetFileInformationByHandle(file.get(), &info);
        const bool old = plain && ticks(now) > ticks(info.ftLastWriteTime) + keep;
        file.reset();
        if (plain && !old) continue;
        DEBUG_LOG_LINE(L"downloads folder: %s %s removed: %d", entry.name.c_str(),
                       old ? L"of a download never finished" : L"(no file)",
                       downloads_->RemoveEntry(entry.name, entry.id) ? 1 : 0);
      }
    }
  }
  return downloads_ ? downloads_->Path() : std::wstring();
}

void CWorkFolder::ForgetDownloads() {
  if (!downloads_) return;
  for (const CHeldFolder::Entry& entry : downloads_->List()) {
    if (!downloads_->RemoveEntry(entry.name, entry.id))
      DEBUG_LOG_LINE(L"downloads folder: %s left", entry.name.c_str());
  }
}

CWorkFolder::~CWorkFolder() { Remove(); }

bool CWorkFolder::Remove() {
  if (removed_) return true;
  removed_ = true;
  const bool ok = RemoveRunFolder(*root_, *run_);
  if (!ok) DEBUG_LOG_LINE(L"work folder %s left behind; a later run removes it", run_->Path().c_str());
  return ok;
}

}  // namespace Utils
