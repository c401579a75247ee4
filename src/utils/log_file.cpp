#include "utils/log_file.h"

#include <mutex>

#include "utils/handle.h"
#include "utils/text.h"

namespace Utils {

namespace {

std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}
UniqueFileHandle& File() {
  static UniqueFileHandle file;
  return file;
}
std::wstring& FilePath() {
  static std::wstring path;
  return path;
}

// The path the system reached the file by, with every link on the way
// resolved, names the same place as the path given: no link (symbolic link,
// junction, mount point) lies anywhere along it. A path through a mapped
// network drive or a substituted drive differs too, and is refused with them.
bool ReachedDirectly(HANDLE file, const std::wstring& path) {
  std::wstring reached(32768, L'\0');
  const DWORD got = ::GetFinalPathNameByHandleW(file, &reached[0], static_cast<DWORD>(reached.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= reached.size()) return false;
  reached.resize(got);
  if (reached.compare(0, 4, L"\\\\?\\") == 0) reached.erase(0, 4);
  std::wstring full(32768, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size()) return false;
  full.resize(length);
  // Short (8.3) names are written out in the reached path.
  std::wstring longName(32768, L'\0');
  const DWORD longLength = ::GetLongPathNameW(full.c_str(), &longName[0], static_cast<DWORD>(longName.size()));
  if (longLength != 0 && longLength < longName.size()) full.assign(longName.c_str(), longLength);
  return ::CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), full.c_str(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool OpenLogFile(const std::wstring& path, LogFileMode mode, DWORD* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = code;
    return false;
  };
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // whatever else writes the file, and nothing already there is overwritten.
  // DELETE: a file this call made where it is then refused (in a folder
  // reached through a link) is taken away again.
  UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE,
                                      FILE_SHARE_READ, nullptr, mode == LogFileMode::kAppend ? OPEN_ALWAYS : CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(::GetLastError());
  const bool created = mode == LogFileMode::kCreateNew || ::GetLastError() != ERROR_ALREADY_EXISTS;
  auto refuse = [&](DWORD code) {
    if (created) {
      FILE_DISPOSITION_INFO dispose{TRUE};
      ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof(dispose));
    }
    return fail(code);
  };
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_BAD_FILE_TYPE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail(::GetLastError());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return fail(ERROR_CANT_ACCESS_FILE);
  if (info.nNumberOfLinks > 1) return fail(ERROR_CANT_ACCESS_FILE);
  if (!ReachedDirectly(file.get(), path)) return refuse(ERROR_CANT_ACCESS_FILE);
  std::lock_guard<std::mutex> lock(FileMutex());
  File() = std::move(file);
  FilePath() = path;
  return true;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(FileMutex());
  File().reset();
  FilePath().clear();
}

std::wstring LogFilePath() {
  std::lock_guard<std::mutex> lock(FileMutex());
  return FilePath();
}

namespace detail {

void WriteLogFile(const wchar_t* record) {
  std::lock_guard<std::mutex> lock(FileMutex());
  if (!File() || !record) return;
  std::wstring text(record);
  if (text.empty() || text.back() != L'\n') text += L"\r\n";
  const std::string bytes = WideToNarrow(text, CP_UTF8);
  DWORD written = 0;
  ::WriteFile(File().get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace detail
}  // namespace Utils
