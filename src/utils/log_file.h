#pragma once
// The diagnostic log's file: while one is open, every record also goes to
// it, appended in UTF-8, one record a line. The installer runs elevated and
// the path may come from a folder an unelevated process can write, so the
// file is opened as the desktop user, without following a link at the path,
// and a link, a file with a second name (a hard link to some other file), a
// folder, a device, or a path the system reaches through a link anywhere
// along it, is refused. With nobody to act as (SYSTEM, no desktop user) the
// file is written with our own rights only in a folder owned by SYSTEM or
// the administrators.

#include <windows.h>

#include <string>

#include "utils/desktop_user.h"

namespace Utils {

enum class LogFileMode {
  kAppend,     // open or create the file, never truncating what it holds
  kCreateNew,  // the file must not exist yet
};

// Opens the log file as the desktop user; false (error set) when it cannot
// be opened or is refused, and then no file is written. Replaces a file
// opened before.
bool OpenLogFile(const std::wstring& path, LogFileMode mode, DWORD* error = nullptr);
// The same with the way the file is reached decided already: kRefused opens
// nothing; kAsOwner opens only in a folder SYSTEM or the administrators own.
bool OpenLogFileWith(const std::wstring& path, LogFileMode mode, UserAccess access, DWORD* error = nullptr);
// The owner in the descriptor is SYSTEM or the administrators.
bool IsOwnedBySystem(PSECURITY_DESCRIPTOR sd);
// Stops writing to the file and closes it.
void CloseLogFile();
// The path of the open log file, empty without one.
std::wstring LogFilePath();

namespace detail {
// Appends one formatted record as one line, ended by CR LF.
void WriteLogFile(const wchar_t* record);
// The record as the file gets it: its closing line end dropped, and every
// control character inside written out ("\r", "\n", "\t", "\x1B", "\u2028"),
// so that data in a record (a switch's value, a path) can never start a
// record of its own.
std::wstring EscapeRecord(const std::wstring& record);
}  // namespace detail

}  // namespace Utils
