#pragma once
// The diagnostic log's file: while one is open, every record also goes to
// it, appended in UTF-8. The installer runs elevated and the path may come
// from a folder an unelevated process can write, so the file is opened
// without following a link at the path, and a link, a file with a second
// name (a hard link to some other file), a folder, a device, or a path the
// system reaches through a link anywhere along it, is refused.

#include <windows.h>

#include <string>

namespace Utils {

enum class LogFileMode {
  kAppend,     // open or create the file, never truncating what it holds
  kCreateNew,  // the file must not exist yet
};

// Opens the log file; false (error set) when it cannot be opened or is
// refused, and then no file is written. Replaces a file opened before.
bool OpenLogFile(const std::wstring& path, LogFileMode mode, DWORD* error = nullptr);
// Stops writing to the file and closes it.
void CloseLogFile();
// The path of the open log file, empty without one.
std::wstring LogFilePath();

namespace detail {
// Appends one formatted record (a CR LF is added when it has none).
void WriteLogFile(const wchar_t* record);
}  // namespace detail

}  // namespace Utils
