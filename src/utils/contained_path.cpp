/*
 * Resolves paths the way the file system reaches them, so that containment is judged on where a
 * path really leads. ResolvedPath makes a path absolute, finds its longest existing part and
 * replaces that part with the final path read by FinalPathOf from an open handle. IsPathInside
 * resolves both paths before comparing them. IsReachedDirectly compares a handle's final path with
 * the long form of the requested path, so any redirection along the way makes the two differ. All
 * comparisons are ordinal and ignore case.
 */
#include "utils/contained_path.h"

#include <windows.h>

#include "utils/handle.h"

namespace Utils {

namespace {

// The final path of an existing file or folder; empty when it cannot be
// opened or asked.
std::wstring FinalPath(const std::wstring& existing) {
  // Access 0 with backup semantics opens a folder as well as a file, just to ask its name; the
  // share flags let the open succeed while others hold it.
  const UniqueFileHandle h(::CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h ? FinalPathOf(h.get()) : L"";
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  // The path must be strictly longer than the folder, so the folder itself is never inside.
  if (folder.empty() || path.size() <= folder.size()) return false;
  const int prefix = static_cast<int>(folder.size());
  if (::CompareStringOrdinal(path.c_str(), prefix, folder.c_str(), prefix, TRUE) != CSTR_EQUAL) return false;
  // A folder named with its trailing backslash ("C:\") already ends at a separator.
  return folder.back() == L'\\' || path[folder.size()] == L'\\';
}

}  // namespace

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, &buffer[0], static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return L"";
    // A buffer that is too small makes the call return the size it needs including the terminator,
    // so the buffer grows to n + 1 and the call is repeated; on success n excludes the terminator.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  // "\\?\UNC\server\share" becomes "\\server\share"; "\\?\C:\x" becomes "C:\x".
  if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + buffer.substr(8);
  if (buffer.compare(0, 4, L"\\\\?\\") == 0) return buffer.substr(4);
  return buffer;
}

bool IsReachedDirectly(HANDLE handle, const std::wstring& path) {
  const std::wstring reached = FinalPathOf(handle);
  // A share resolves its links on the server, out of our sight.
  if (reached.empty() || reached.compare(0, 2, L"\\\\") == 0) return false;
  std::wstring full(32768, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size()) return false;
  full.resize(length);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  // Short (8.3) names are written out in the reached path.
  std::wstring longName(32768, L'\0');
  const DWORD longLength = ::GetLongPathNameW(full.c_str(), &longName[0], static_cast<DWORD>(longName.size()));
  if (longLength != 0 && longLength < longName.size()) full.assign(longName.c_str(), longLength);
  return SamePath(reached, full);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring ResolvedPath(const std::wstring& path) {
  if (path.empty() || path.compare(0, 2, L"\\\\") == 0 || path.compare(0, 2, L"//") == 0) return L"";
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return L"";
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  // A relative path can still come out as a network path when the current directory is a share.
  if (full.compare(0, 2, L"\\\\") == 0) return L"";
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();

  // The longest part that exists decides where the rest goes: a junction
  // inside the folder may lead anywhere.
  std::wstring existing = full;
  std::wstring rest;
  for (;;) {
    if (::GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES) {
      const std::wstring final = FinalPath(existing);
      if (final.empty()) return L"";
      std::wstring resolved = final;
      if (!rest.empty()) {
        if (resolved.back() != L'\\') resolved += L'\\';
        resolved += rest;
      }
      return resolved;
    }
    const size_t slash = existing.find_last_of(L'\\');
    // With "C:\a\b\c" where only "C:\a" exists, rest grows to "c" and then "b\c". If "C:\a" is a
    // junction to "D:\real", the result is "D:\real\b\c".
    if (slash == std::wstring::npos || slash < 2) return full;  // not even the drive exists
    rest = rest.empty() ? existing.substr(slash + 1) : existing.substr(slash + 1) + L"\\" + rest;
    // At the drive's colon the backslash is kept ("C:\"), because "C:" alone names that drive's
    // current folder.
    existing.erase(slash == 2 ? 3 : slash);
  }
}

bool IsPathInside(const std::wstring& path, const std::wstring& folder) {
  const std::wstring resolvedFolder = ResolvedPath(folder);
  const std::wstring resolvedPath = ResolvedPath(path);
  if (resolvedFolder.empty() || resolvedPath.empty()) return false;
  return StartsWithFolder(resolvedPath, resolvedFolder);
}

}  // namespace Utils
