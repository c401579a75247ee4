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

}  // namespace

bool OpenLogFile(const std::wstring& path, LogFileMode mode, DWORD* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = code;
    return false;
  };
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // whatever else writes the file, and nothing already there is overwritten.
  UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ, nullptr, mode == LogFileMode::kAppend ? OPEN_ALWAYS : CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_BAD_FILE_TYPE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail(::GetLastError());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return fail(ERROR_CANT_ACCESS_FILE);
  if (info.nNumberOfLinks > 1) return fail(ERROR_CANT_ACCESS_FILE);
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
