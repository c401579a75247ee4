#pragma once
// A folder this process holds open while it works in it: nobody can
// rename, replace or delete it meanwhile (it is open without delete
// sharing). What lies below it is made and opened relative to the handle
// or checked against the handle's final path, and it is taken away through
// handles, never by a path looked up again. A link found inside is never
// followed: it is removed itself where the system lets a handle name the
// link (Windows), and otherwise left where it is (Wine follows every link
// it opens; its folder then stays, and the log says so).

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/handle.h"

namespace Utils {

class CHeldFolder {
 public:
  // Holds the folder at path itself, with the extra access asked for
  // (DELETE to take it away, WRITE_DAC to give it an access list). Null
  // (error set) when nothing is there, when it is no folder, when the path
  // does not reach it directly (a link at it or anywhere along it), or when
  // DELETE is asked while another process holds it.
  static std::unique_ptr<CHeldFolder> Open(const std::wstring& path, DWORD extraAccess = 0, DWORD* error = nullptr);

  ~CHeldFolder() = default;
  CHeldFolder(const CHeldFolder&) = delete;
  CHeldFolder& operator=(const CHeldFolder&) = delete;

  // Makes the folder name (a plain name) inside this one with the security
  // descriptor, and holds it (without DELETE: a program may run in it).
  // Fails when anything of that name is there.
  std::unique_ptr<CHeldFolder> MakeChild(const std::wstring& name, PSECURITY_DESCRIPTOR sd,
                                         DWORD* error = nullptr) const;
  // Holds the folder name inside this one (with DELETE), when that is a
  // folder of its own (no link). Fails while another process holds it.
  std::unique_ptr<CHeldFolder> OpenChild(const std::wstring& name, DWORD* error = nullptr) const;
  // What the folder holds, as its listing names it.
  struct Entry {
    std::wstring name;
    uint64_t id = 0;
    DWORD attributes = 0;
  };
  std::vector<Entry> List() const;

  HANDLE Handle() const { return handle_.get(); }
  // As it was opened or made, without a closing backslash.
  const std::wstring& Path() const { return path_; }
  // The path the system resolves the handle to now; empty when it cannot say.
  std::wstring FinalPath() const;
  // True when the open file or folder lies below this folder, judged by the
  // final paths the system gives both handles.
  bool Contains(HANDLE file) const;

  // Takes away the entry name (with what it holds, for a folder); true when
  // nothing of that name is left. With an id, only the entry with that file
  // id goes (the folder held before under that name).
  bool RemoveEntry(const std::wstring& name, uint64_t id = 0) const;
  // The folder's file id; 0 when the system cannot tell.
  uint64_t Id() const;
  // Lets go of the folder without taking it away.
  void LetGo();
  // Takes away everything in the folder, then the folder itself (held with
  // DELETE), and lets go of it. False (logged) when anything was left.
  bool Remove();

 private:
  CHeldFolder(UniqueFileHandle handle, std::wstring path) : handle_(std::move(handle)), path_(std::move(path)) {}
  // The folder name inside this one, opened relative to it (disposition as
  // NtCreateFile takes it) and held when it is a folder of its own there.
  std::unique_ptr<CHeldFolder> Child(const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                                     PSECURITY_DESCRIPTOR sd, DWORD* error) const;

  UniqueFileHandle handle_;
  std::wstring path_;
};

// One entry of a folder's listing, and what opening it by its name
// relative to the folder, without following a link, gave.
struct ListedEntry {
  uint64_t id = 0;
  DWORD attributes = 0;
};
struct OpenedEntry {
  bool opened = false;
  uint64_t id = 0;
  DWORD attributes = 0;
  // The handle's final path is the folder's followed by the entry's name.
  bool inPlace = false;
};
enum class EntryRemoval {
  kLeave,       // the handle is not the entry listed: a link followed, or
                // something put in its place
  kDeleteFile,  // a file of its own
  kDeleteLink,  // the link itself (a handle that names the link)
  kEmptyFirst,  // a folder of its own: what it holds, then the folder
};
// The removal's decision for one entry: only what the handle shows to be
// the very entry listed, at its place, is taken away.
EntryRemoval DecideEntryRemoval(const ListedEntry& listed, const OpenedEntry& opened);

}  // namespace Utils
