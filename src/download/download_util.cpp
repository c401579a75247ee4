/*
 * Thin wrappers over the system's wide file calls and a few text conversions for the downloaders.
 * File sizes come either from the path's attributes or from a handle opened on the link itself, so
 * a link or hard-linked file can be told apart from a plain one. Deletion follows the same rule
 * and never reaches through a link. The rest shape paths and URLs, turn error numbers into text,
 * check free space and wait on a stop event.
 */
#include "download/download_util.h"

#include <sys/stat.h>

#include <cwchar>

#include "utils/disk_space.h"
#include "utils/log.h"
#include "utils/text.h"

namespace Download {

// The size is joined from its two 32-bit halves: high 1 and low 0 give 4294967296. A folder counts
// as unreadable (-1), like a missing path.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The link itself, through a handle of its own: a call by path could
    // reach what it points to.
    // A system that follows the link anyway (Wine) gives a handle of what
    // it points to, which shows no link: that is left alone.
    Utils::UniqueFileHandle link(::CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // Marking the handle for deletion removes the link once that handle closes, at the end of this
    // block.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (link && ::GetFileInformationByHandle(link.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ::SetFileInformationByHandle(link.get(), FileDispositionInfo, &dispose, sizeof(dispose)))
      return;
    DEBUG_LOG_LINE(L"the link %s cannot be removed without following it: left", path.c_str());
    return;
  }
  // A path that is already gone is the usual case and is not logged.
  if (::DeleteFileW(path.c_str())) return;
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    DEBUG_LOG_LINE(L"%s cannot be deleted: %lu", path.c_str(), error);
}

int64_t PlainFileSize(const std::wstring& path) {
  // Opening the reparse point itself keeps the attributes read below those of the link, not of its
  // target.
  Utils::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    // Any other open failure, such as a denied access or a sharing conflict, is not taken as
    // absence.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? -1 : kNotAPlainFile;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1)
    return kNotAPlainFile;
  return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

// Example: folder "C:\r" and path "D:\a\pkg.exe" give "C:\r\pkg.exe". A folder ending in a slash
// gets no second one, and an empty folder gives the bare name.
std::wstring InFolder(const std::wstring& folder, const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (folder.empty()) return name;
  return folder.back() == L'\\' || folder.back() == L'/' ? folder + name : folder + L"\\" + name;
}

bool IsFileUrl(const std::wstring& url) { return url.compare(0, 8, L"file:///") == 0; }

std::string CurlUrl(const std::wstring& url) { return Utils::WideToNarrow(url, IsFileUrl(url) ? CP_ACP : CP_UTF8); }

std::wstring ErrnoText(int error) {
  wchar_t text[201] = {};
  // The buffer keeps a character for the terminator; when the runtime fails, the text is empty.
  if (::_wcserror_s(text, 201, error) != 0) return L"";
  return text;
}

std::wstring SystemErrorText(DWORD error) {
  wchar_t text[201] = {};
  // FormatMessageW returns the count without the terminator, or 0 on failure, which ends in "error
  // N".
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   200, nullptr);
  std::wstring result(text, n);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  return result.empty() ? L"error " + std::to_wstring(error) : result;
}

bool HasRoomFor(const std::wstring& path, int64_t bytes) {
  if (bytes <= 0) return true;
  const size_t slash = path.find_last_of(L"\\/");
  // A bare file name is measured in the current folder.
  const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, slash + 1);
  Utils::HardDiskManager disk;
  // When free space cannot be read, the download goes ahead.
  if (!disk.CheckFreeSpace(folder)) return true;
  return disk.freeBytesAvailable >= static_cast<uint64_t>(bytes);
}

bool WaitStop(HANDLE stopEvent, DWORD ms) {
  // Without an event the whole time is slept and a stop is never reported.
  if (!stopEvent) {
    ::Sleep(ms);
    return false;
  }
  return ::WaitForSingleObject(stopEvent, ms) == WAIT_OBJECT_0;
}

}  // namespace Download
