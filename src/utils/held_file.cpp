/*
 * Opens files so that other processes can at most read them, refuses directories, links and files
 * with more than one name, and works on the bytes through the held handle. Reads pass their offset
 * with each call and writes go to the end, so no step depends on the handle's file position;
 * AppendFrom and Md5 walk a file in kFileBlockSize blocks through ReadAt. MoveTo renames through
 * the handle, and IsAt and IsInsideFolder compare file ids and final paths as the system resolves
 * them, never path strings.
 */
#include "utils/held_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utils/digest.h"

namespace Utils {
namespace {

// A file we write with our rights must be a plain file of its own: not a
// link planted to make us write somewhere else.
bool IsPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Open passes FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened as itself and its attribute
  // shows here instead of being followed; a link count above one means the same bytes have another
  // name as well.
  if (!::GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return info.nNumberOfLinks <= 1;
}

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

}  // namespace

std::unique_ptr<HeldFile> HeldFile::OpenForWriting(const std::wstring& path, Create mode, DWORD* error) {
  SetError(error, ERROR_SUCCESS);
  // Deleting first and then creating with CREATE_NEW means that a file which reappears at the path
  // in between makes the open fail rather than being reused.
  if (mode == Create::kTruncate && !::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    // Whatever lies there and cannot go (held by someone, read-only) is not
    // ours to reuse.
    SetError(error, ::GetLastError());
    return nullptr;
  }
  // DELETE access is what lets MoveTo rename the file through its handle.
  return Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, mode == Create::kTruncate ? CREATE_NEW : OPEN_ALWAYS, error);
}

std::unique_ptr<HeldFile> HeldFile::OpenForReading(const std::wstring& path, DWORD* error) {
  SetError(error, ERROR_SUCCESS);
  return Open(path, GENERIC_READ, OPEN_EXISTING, error);
}

std::unique_ptr<HeldFile> HeldFile::Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD* error) {
  // Sharing only reads keeps others from writing, renaming or deleting while the hold lasts, and
  // makes the open fail while anyone else already has write access.
  UniqueFileHandle h(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    SetError(error, ::GetLastError());
    return nullptr;
  }
  if (!IsPlainFile(h.get())) {
    SetError(error, ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::unique_ptr<HeldFile>(new HeldFile(std::move(h), path, (access & GENERIC_WRITE) != 0));
}

std::unique_ptr<HeldFile> HeldFile::ReopenForReading(std::unique_ptr<HeldFile> held, DWORD* error) {
  if (!held) {
    SetError(error, ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::wstring path = held->Path();
  // The write handle must close first: a new open that shares only reads fails while a handle with
  // write access is open, even this process's own.
  held.reset();
  return OpenForReading(path, error);
}

std::unique_ptr<HeldFile> HeldFile::OpenReader(DWORD* error) const {
  // The hold is there: the reader must let it write and rename. Others are
  // kept out by the hold's own sharing.
  UniqueFileHandle h(
      ::ReOpenFile(handle_.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  if (!h) {
    SetError(error, ::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<HeldFile>(new HeldFile(std::move(h), path_, false));
}

int64_t HeldFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_.get(), &size)) return -1;
  return size.QuadPart;
}

bool HeldFile::Append(const void* data, size_t size) {
  if (!writable_) return false;
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // Offset all ones: at the end of the file, whatever reads moved the
    // file pointer to.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFF;
    where.OffsetHigh = 0xFFFFFFFF;
    // WriteFile takes a DWORD count, so the bytes go out in pieces of at most 1 GiB: 3 GiB takes
    // three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    // A write that reports zero bytes counts as failure, so the loop cannot spin forever.
    if (!::WriteFile(handle_.get(), at, piece, &written, &where) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

bool HeldFile::Truncate(int64_t size) {
  if (!writable_) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  // Setting the end of file shortens the file, or lengthens it when size is larger than the
  // current size.
  return ::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

bool HeldFile::ReadAt(int64_t offset, void* data, size_t size, size_t& got) const {
  got = 0;
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(handle_.get(), data, want, &n, &where)) {
    // Reading at or past the end reports ERROR_HANDLE_EOF, which is taken as a normal end with got
    // 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return true;
    return false;
  }
  got = n;
  return true;
}

bool HeldFile::MoveTo(const std::wstring& newPath) {
  if (!writable_) return false;
  const size_t nameBytes = newPath.size() * sizeof(wchar_t);
  // The buffer is sized from the name's byte length, which FileNameLength states, so no
  // terminating null is needed.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, newPath.data(), nameBytes);
  if (!::SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return false;
  // The stored path changes only after the system has renamed the file.
  path_ = newPath;
  return true;
}

bool HeldFile::IsAt(const std::wstring& path) const {
  // Full sharing and only attribute access keep this open from conflicting with the hold, and
  // without FILE_FLAG_OPEN_REPARSE_POINT a link at path resolves to its target.
  UniqueFileHandle other(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  if (!other) return false;
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  if (!::GetFileInformationByHandle(handle_.get(), &mine) || !::GetFileInformationByHandle(other.get(), &theirs))
    return false;
  // A volume serial and a 64-bit file index together name one file, whatever path reached it.
  return mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
         mine.nFileIndexLow == theirs.nFileIndexLow;
}

namespace {

// The path the system resolved the open handle to; empty when it cannot say.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the call returns the length without the null; when the buffer is too small, it
    // returns the size needed including the null, so the loop grows the buffer to n + 1 and tries
    // again.
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

}  // namespace

bool HeldFile::IsInsideFolder(const std::wstring& folder) const {
  if (folder.empty()) return false;
  // Opening the folder resolves whatever links lead to it, as opening the
  // file did for the file.
  UniqueFileHandle dir(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!dir || !::GetFileInformationByHandle(dir.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  std::wstring dirPath = FinalPath(dir.get());
  const std::wstring filePath = FinalPath(handle_.get());
  if (dirPath.empty() || filePath.empty()) return false;
  // The trailing backslash keeps C:\Temp from matching a file in C:\Temp2, and the strict size
  // test keeps the folder itself from counting as inside it.
  if (dirPath.back() != L'\\') dirPath += L'\\';
  return filePath.size() > dirPath.size() &&
         ::CompareStringOrdinal(filePath.c_str(), static_cast<int>(dirPath.size()), dirPath.c_str(),
                                static_cast<int>(dirPath.size()), TRUE) == CSTR_EQUAL;
}

bool HeldFile::AppendFrom(const HeldFile& source, int64_t from) {
  if (from < 0) return false;
  std::unique_ptr<char[]> block(new char[kFileBlockSize]);
  int64_t offset = from;
  for (;;) {
    size_t got = 0;
    // One block is reused for every read; a short final read simply appends fewer bytes, and got
    // == 0 ends the copy.
    if (!source.ReadAt(offset, block.get(), kFileBlockSize, got)) return false;
    if (got == 0) return true;
    if (!Append(block.get(), got)) return false;
    offset += static_cast<int64_t>(got);
  }
}

std::string HeldFile::Md5() const {
  Md5Hasher md5;
  std::unique_ptr<char[]> block(new char[kFileBlockSize]);
  int64_t offset = 0;
  for (;;) {
    size_t got = 0;
    // A failed read, or a hasher that has failed along the way, gives an empty string rather than
    // the digest of part of the file.
    if (!ReadAt(offset, block.get(), kFileBlockSize, got)) return "";
    if (got == 0) break;
    md5.Update(block.get(), got);
    offset += static_cast<int64_t>(got);
    if (!md5.Ok()) return "";
  }
  return md5.HexDigest();
}

}  // namespace Utils
