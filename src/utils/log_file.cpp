/*
 * Keeps one process-wide log file: a handle and its path, both guarded by one mutex. OpenLogFile
 * chooses the access mode through CDesktopUserScope. OpenLogFileWith opens the file append-only,
 * checks that it is a single-link disk file reached directly, and only then publishes it.
 * WriteLogFile turns each record into one escaped UTF-8 line and appends it. CloseLogFile and
 * LogFilePath take the same mutex.
 */
#include "utils/log_file.h"

#include <mutex>

#include "utils/contained_path.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/text.h"

namespace Utils {

namespace {

std::mutex& FileMutex() {
  // A function-local static is built on first use, so no order of static initialisation across
  // files can reach it unbuilt.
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

// The folder that holds path, opened as itself for its owner; empty when it
// cannot be.
UniqueFileHandle FolderOf(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  wchar_t* name = nullptr;
  // The buffer holds 32768 characters; a length at or above that means it was too small. name is
  // null when the path has no file part, such as one ending in a separator.
  const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], &name);
  if (length == 0 || length >= full.size() || name == nullptr) return UniqueFileHandle();
  // This cuts at the file part: "C:\Logs\a.log" becomes "C:\Logs\".
  full.resize(static_cast<size_t>(name - full.data()));
  // READ_CONTROL is enough to read the owner, and full sharing means the open disturbs no other
  // holder.
  UniqueFileHandle folder(::CreateFileW(full.c_str(), READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder || !IsReachedDirectly(folder.get(), full)) return UniqueFileHandle();
  return folder;
}

}  // namespace

bool IsOwnedBySystem(PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!sd || !::GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner) return false;
  // Only an owner of SYSTEM or BUILTIN\Administrators passes; any other owner, or no owner, fails.
  return ::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

bool OpenLogFile(const std::wstring& path, LogFileMode mode, DWORD* error) {
  const CDesktopUserScope user(L"log file");
  // A scope that does not proceed becomes kRefused, which fails with ERROR_ACCESS_DENIED.
  return OpenLogFileWith(path, mode, user.Proceed() ? user.Access() : UserAccess::kRefused, error);
}

bool OpenLogFileWith(const std::wstring& path, LogFileMode mode, UserAccess access, DWORD* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = code;
    return false;
  };
  if (access == UserAccess::kRefused) return fail(ERROR_ACCESS_DENIED);
  if (access == UserAccess::kAsOwner) {
    // Nobody to act as: our rights are SYSTEM's, so only a folder no user
    // could have prepared takes the file.
    const UniqueFileHandle folder = FolderOf(path);
    if (!folder || !IsOwnedBySystem(DescriptorOf(folder.get()).get())) {
      DEBUG_LOG_LINE(L"log file refused: its folder is not one SYSTEM or the administrators own");
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // whatever else writes the file, and nothing already there is overwritten.
  // DELETE: a file this call made where it is then refused (in a folder
  // reached through a link) is taken away again.
  UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE,
                                      FILE_SHARE_READ, nullptr, mode == LogFileMode::kAppend ? OPEN_ALWAYS : CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(::GetLastError());
  // When the file already existed, OPEN_ALWAYS succeeds and sets ERROR_ALREADY_EXISTS. So created
  // is true only when this call made the file, and only then does refuse delete it.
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
  // A second hard link would let the same contents be reached under another path.
  if (info.nNumberOfLinks > 1) return fail(ERROR_CANT_ACCESS_FILE);
  if (!IsReachedDirectly(file.get(), path)) return refuse(ERROR_CANT_ACCESS_FILE);
  // The file is published only after every check. The move assignment closes any earlier log file.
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

std::wstring EscapeRecord(const std::wstring& record) {
  size_t end = record.size();
  // Only one trailing "\n" and then one "\r" are stripped: "x\r\n" becomes "x", while "x\n\r"
  // becomes "x\n", escaped as "x\\n".
  if (end > 0 && record[end - 1] == L'\n') --end;
  if (end > 0 && record[end - 1] == L'\r') --end;
  std::wstring out;
  out.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    const wchar_t c = record[i];
    if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\t') {
      out += L"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      wchar_t code[8];
      _snwprintf_s(code, _countof(code), _TRUNCATE, L"\\x%02X", static_cast<unsigned>(c));
      out += code;
    } else if (c == 0x2028 || c == 0x2029) {
      wchar_t code[8];
      _snwprintf_s(code, _countof(code), _TRUNCATE, L"\\u%04X", static_cast<unsigned>(c));
      out += code;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void WriteLogFile(const wchar_t* record) {
  std::lock_guard<std::mutex> lock(FileMutex());
  if (!File() || !record) return;
  // CRLF is added after escaping, so it is the only line break the record writes.
  const std::string bytes = WideToNarrow(EscapeRecord(record) + L"\r\n", CP_UTF8);
  DWORD written = 0;
  ::WriteFile(File().get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace detail
}  // namespace Utils
