/*
 * Holds folders as open handles that refuse delete sharing, and removes what lies inside them
 * through handles rather than through paths looked up again. Open and Child accept a handle only
 * when it is a directory, not a reparse point, and found at the expected path. Removal lists a
 * folder through a fresh handle and opens each entry relative to that folder without following
 * reparse points. DecideEntryRemoval then compares the listing's id and kind with what the handle
 * shows. A matching entry is marked for deletion, and a folder only after its contents. Every
 * logged or compared path is built on the held handle's final path.
 */
#include "utils/held_folder.h"

#include <winternl.h>

#include "utils/contained_path.h"
#include "utils/log.h"

namespace Utils {
namespace {

// What every held folder is opened with: enough to list it and read its
// owner and access list. Not DELETE: a program started with the folder as
// its current folder opens it without delete sharing, which a handle with
// DELETE would refuse. Taking it away needs DELETE, which another holder's
// sharing refuses: a folder another run holds stays.
constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
// Held: others may read and write in it, never rename or delete it.
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Deeper than this, a tree is not ours to walk.
constexpr int kMaxDepth = 64;

// Joins the two 32-bit halves: high 1 and low 5 give 0x100000005. DecideEntryRemoval compares this
// value with the listing's FileId.
uint64_t FileId(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Opens name relative to the folder handle: the name is looked up in that
// very folder, whatever happened to the path that led to it.
UniqueFileHandle OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG sharing,
                              ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR sd, DWORD* error) {
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
  // Length and MaximumLength count bytes, not characters, and a USHORT caps them at 65535. An
  // empty name, as ListFolder passes, opens the folder handle itself.
  unicodeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  OBJECT_ATTRIBUTES attributes;
  // With the folder as the root directory, the name is resolved inside that handle's folder.
  // OBJ_CASE_INSENSITIVE matches names the way Win32 lookups do.
  InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, sd);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE, so it is always added. FILE_OPEN_REPARSE_POINT
  // is forced on every caller so that a link entry is opened as itself, not as its target.
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // A negative NTSTATUS is an error. It is turned into a Win32 code, so callers get the same kind
  // of code that CreateFileW failures give.
  if (status < 0) {
    if (error) *error = ::RtlNtStatusToDosError(status);
    return UniqueFileHandle();
  }
  return UniqueFileHandle(handle);
}

// A plain name: no separator, no "." or "..", nothing a lookup would take
// for a way elsewhere.
bool IsPlainName(const std::wstring& name) {
  // Rejecting ':' also rules out alternate data stream names. The limit is 255 characters.
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos &&
         name.size() < 256;
}

// Marks the entry for deletion; it disappears once the last handle to it closes. Read-only is
// cleared first, because the disposition is refused on a read-only file. An attribute value of 0
// would mean "leave unchanged", so FILE_ATTRIBUTE_NORMAL stands in when nothing else remains.
bool Dispose(HANDLE handle, DWORD attributes, const std::wstring& what) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
  }
  // This only succeeds on a handle opened with DELETE access.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof(dispose))) return true;
  DEBUG_LOG_LINE(L"cannot remove %s: %lu", what.c_str(), ::GetLastError());
  return false;
}

std::vector<CHeldFolder::Entry> ListFolder(HANDLE folder) {
  std::vector<CHeldFolder::Entry> entries;
  // A handle of its own for each listing, opened through the folder's
  // handle: Wine reads a folder's entries once per handle and answers a
  // restarted listing from what it read then.
  const UniqueFileHandle lister =
      OpenRelative(folder, L"", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   FILE_DIRECTORY_FILE, nullptr, nullptr);
  if (!lister) return entries;
  alignas(8) unsigned char buffer[16 * 1024];
  // The first call uses the restart class so the listing begins at the first entry; later calls
  // continue from where the last one stopped.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  // The loop ends at the first failed call. That is the normal end of the listing, but any other
  // error also ends it quietly with a partial list.
  while (::GetFileInformationByHandleEx(lister.get(), kind, buffer, sizeof(buffer))) {
    kind = FileIdBothDirectoryInfo;
    const unsigned char* at = buffer;
    for (;;) {
      // Records are packed back to back and chained by NextEntryOffset. FileName is not
      // null-terminated, so its byte length sets the size.
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      CHeldFolder::Entry entry;
      entry.name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
      entry.id = static_cast<uint64_t>(info->FileId.QuadPart);
      entry.attributes = info->FileAttributes;
      if (entry.name != L"." && entry.name != L"..") entries.push_back(std::move(entry));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  return entries;
}

// Declared here because RemoveListed and RemoveContents call each other.
bool RemoveContents(HANDLE folder, const std::wstring& folderFinal, int depth);

// Takes one listed entry away; false when anything of it is left.
bool RemoveListed(HANDLE folder, const std::wstring& folderFinal, const CHeldFolder::Entry& entry, int depth) {
  // This is the final path the entry should have, used for the inPlace check and for logs.
  const std::wstring where = folderFinal + L"\\" + entry.name;
  const bool listedFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  DWORD error = 0;
  // DELETE allows Dispose, and FILE_WRITE_ATTRIBUTES allows clearing read-only. No directory or
  // non-directory option is given, so either kind opens.
  const UniqueFileHandle handle =
      OpenRelative(folder, entry.name,
                   DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (listedFolder ? FILE_LIST_DIRECTORY : 0),
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, nullptr, &error);
  OpenedEntry opened;
  BY_HANDLE_FILE_INFORMATION info{};
  // If the open succeeds but the query fails, opened stays false and the entry is left without a
  // log line.
  if (handle && ::GetFileInformationByHandle(handle.get(), &info)) {
    opened.opened = true;
    opened.id = FileId(info);
    opened.attributes = info.dwFileAttributes;
    // A handle that reached somewhere other than the folder's path plus the name fails this test,
    // for example a link the system followed.
    opened.inPlace = SamePath(FinalPathOf(handle.get()), where);
  } else if (!handle) {
    DEBUG_LOG_LINE(L"cannot open %s to remove it: %lu", where.c_str(), error);
  }
  switch (DecideEntryRemoval({entry.id, entry.attributes}, opened)) {
    case EntryRemoval::kLeave:
      if (opened.opened)
        DEBUG_LOG_LINE(L"left %s: opening it did not give the entry itself (a link the system follows)", where.c_str());
      return false;
    case EntryRemoval::kEmptyFirst: {
      // Remove starts at depth 0 and each nested folder adds one. A folder met at depth 64 is
      // left, and the whole removal reports false.
      if (depth >= kMaxDepth) {
        DEBUG_LOG_LINE(L"left %s: too deep", where.c_str());
        return false;
      }
      // The contents are removed through this entry's own handle, so the recursion never leaves
      // the opened folder. The folder itself is disposed of only when it was emptied.
      const bool emptied = RemoveContents(handle.get(), where, depth + 1);
      return emptied && Dispose(handle.get(), opened.attributes, where);
    }
    case EntryRemoval::kDeleteFile:
    case EntryRemoval::kDeleteLink:
      return Dispose(handle.get(), opened.attributes, where);
  }
  // Every EntryRemoval value returns inside the switch; this line only satisfies the compiler.
  return false;
}

bool RemoveContents(HANDLE folder, const std::wstring& folderFinal, int depth) {
  bool ok = true;
  // The call comes before `&& ok` so that every entry is still tried after a failure. Swapped, the
  // first failure would short-circuit all the rest.
  for (const CHeldFolder::Entry& entry : ListFolder(folder)) ok = RemoveListed(folder, folderFinal, entry, depth) && ok;
  return ok;
}

// The opened folder is a folder of its own, reached where it was looked for.
bool IsOwnFolder(HANDLE handle, const std::wstring& expectedFinal) {
  BY_HANDLE_FILE_INFORMATION info{};
  // This rejects a link, a file, and a folder reached at a different path.
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && SamePath(FinalPathOf(handle), expectedFinal);
}

}  // namespace

EntryRemoval DecideEntryRemoval(const ListedEntry& listed, const OpenedEntry& opened) {
  // All three must hold. An entry replaced between listing and opening shows a different id and is
  // left alone.
  if (!opened.opened || !opened.inPlace || opened.id != listed.id) return EntryRemoval::kLeave;
  constexpr DWORD kKind = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  // For example, if the listing says directory and the handle says directory plus reparse point,
  // the kinds differ and the entry is left.
  if ((listed.attributes & kKind) != (opened.attributes & kKind)) return EntryRemoval::kLeave;
  // The reparse point is checked before the directory bit. A directory junction is therefore
  // deleted as a link and never emptied, which would remove its target's contents.
  if (opened.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryRemoval::kDeleteLink;
  if (opened.attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryRemoval::kEmptyFirst;
  return EntryRemoval::kDeleteFile;
}

std::unique_ptr<CHeldFolder> CHeldFolder::Open(const std::wstring& path, DWORD extraAccess, DWORD* error) {
  std::wstring trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory. FILE_FLAG_OPEN_REPARSE_POINT opens a
  // link at the path as itself, so the check below can reject it.
  UniqueFileHandle handle(::CreateFileW(trimmed.c_str(), kHeldAccess | extraAccess, kHeldSharing, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  if (!handle) {
    if (error) *error = ::GetLastError();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Each failure here returns the same ERROR_CANT_ACCESS_FILE, and the handle closes on return.
  if (!::GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsReachedDirectly(handle.get(), trimmed)) {
    if (error) *error = ERROR_CANT_ACCESS_FILE;
    return nullptr;
  }
  return std::unique_ptr<CHeldFolder>(new CHeldFolder(std::move(handle), trimmed));
}

std::unique_ptr<CHeldFolder> CHeldFolder::MakeChild(const std::wstring& name, PSECURITY_DESCRIPTOR sd,
                                                    DWORD* error) const {
  // FILE_CREATE fails when anything of that name exists. WRITE_DAC and WRITE_OWNER let the caller
  // change the new folder's security later.
  return Child(name, kHeldAccess | WRITE_DAC | WRITE_OWNER, FILE_CREATE, sd, error);
}

std::unique_ptr<CHeldFolder> CHeldFolder::OpenChild(const std::wstring& name, DWORD* error) const {
  // DELETE is included so that Remove can later dispose of this folder.
  return Child(name, kHeldAccess | DELETE, FILE_OPEN, nullptr, error);
}

std::unique_ptr<CHeldFolder> CHeldFolder::Child(const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                                                PSECURITY_DESCRIPTOR sd, DWORD* error) const {
  // A plain name keeps the child directly inside this folder.
  if (!IsPlainName(name)) {
    if (error) *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  UniqueFileHandle child =
      OpenRelative(handle_.get(), name, access, kHeldSharing, disposition, FILE_DIRECTORY_FILE, sd, error);
  if (!child) return nullptr;
  // The expected path is built on the resolved FinalPath(). The stored path at 203 keeps the
  // caller's form of path_.
  if (!IsOwnFolder(child.get(), FinalPath() + L"\\" + name)) {
    if (error) *error = ERROR_CANT_ACCESS_FILE;
    return nullptr;
  }
  return std::unique_ptr<CHeldFolder>(new CHeldFolder(std::move(child), path_ + L"\\" + name));
}

std::vector<CHeldFolder::Entry> CHeldFolder::List() const { return ListFolder(handle_.get()); }

std::wstring CHeldFolder::FinalPath() const { return FinalPathOf(handle_.get()); }

bool CHeldFolder::Contains(HANDLE file) const {
  const std::wstring mine = FinalPath();
  const std::wstring theirs = FinalPathOf(file);
  // Take mine "C:\A". For "C:\A\b", the length is 6, which is more than 5, and index 4 is '\'.
  // "C:\AB" fails the separator test, and "C:\A" itself fails the length test.
  if (mine.empty() || theirs.size() <= mine.size() + 1 || theirs[mine.size()] != L'\\') return false;
  const int n = static_cast<int>(mine.size());
  // Only the prefix is compared, ignoring case.
  return ::CompareStringOrdinal(theirs.c_str(), n, mine.c_str(), n, TRUE) == CSTR_EQUAL;
}

bool CHeldFolder::RemoveEntry(const std::wstring& name, uint64_t id) const {
  const std::wstring mine = FinalPath();
  // Returns false when the held folder's path cannot be resolved.
  if (mine.empty()) return false;
  for (const Entry& entry : List()) {
    // The first listed entry that matches by SamePath decides the result.
    if (!SamePath(entry.name, name)) continue;
    if (id != 0 && entry.id != id) {
      DEBUG_LOG_LINE(L"left %s\\%s: not the folder held before", mine.c_str(), name.c_str());
      return false;
    }
    return RemoveListed(handle_.get(), mine, entry, 0);
  }
  // If no entry has that name, nothing of it is left, so the result is true.
  return true;
}

uint64_t CHeldFolder::Id() const {
  BY_HANDLE_FILE_INFORMATION info{};
  // A result of 0 here, passed as RemoveEntry's id, means any entry of the name.
  return ::GetFileInformationByHandle(handle_.get(), &info) ? FileId(info) : 0;
}

// After this, others may rename or delete the folder, and Handle() returns null.
void CHeldFolder::LetGo() { handle_.reset(); }

bool CHeldFolder::Remove() {
  // A folder already let go counts as removed.
  if (!handle_) return true;
  const std::wstring mine = FinalPath();
  bool ok = !mine.empty() && RemoveContents(handle_.get(), mine, 0);
  BY_HANDLE_FILE_INFORMATION info{};
  ::GetFileInformationByHandle(handle_.get(), &info);
  ok = ok && Dispose(handle_.get(), info.dwFileAttributes, path_);
  if (!ok) DEBUG_LOG_LINE(L"folder %s not removed completely", path_.c_str());
  // Closing the handle is what carries out the delete-on-close set by Dispose.
  handle_.reset();
  return ok;
}

}  // namespace Utils
