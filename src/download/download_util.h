#pragma once
// Small file and text helpers shared by the downloaders. Paths are wide and
// go to the system's wide file calls: a folder may be named in any script.

// Its users include curl, whose header wants winsock2.h ahead of windows.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "utils/handle.h"

namespace Download {

constexpr int64_t kMiB = 1024 * 1024;

// The notice of a download refused for the protocol of its URL or of a
// redirect: a program is fetched over http or https only.
inline constexpr wchar_t kProtocolRefusedText[] = L"下载地址的协议不被允许（只允许http与https）";

using UniqueFile = Utils::UniqueStdioFile;

// Size of a file in bytes (64-bit), or -1 when it cannot be read.
int64_t FileSize(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Deletes a file; a link in its place (to a file or a folder) is removed
// itself, never what it points to. A failure other than "not there" is
// logged.
void RemoveFile(const std::wstring& path);

// The size of the plain file at path, judged without following a link: -1
// when nothing is there, kNotAPlainFile for a link, a folder or a file with
// other names (hard links).
constexpr int64_t kNotAPlainFile = -2;
int64_t PlainFileSize(const std::wstring& path);

// The file name of path (after its last backslash) in folder.
std::wstring InFolder(const std::wstring& folder, const std::wstring& path);

// A URL as curl takes it: UTF-8, or the ANSI code page for a "file:///" URL
// (curl hands such a path to the standard file calls).
std::string CurlUrl(const std::wstring& url);
bool IsFileUrl(const std::wstring& url);

// The system's text for a C runtime error number, at most 200 characters.
std::wstring ErrnoText(int error);
// The system's text for a Windows error code, at most 200 characters.
std::wstring SystemErrorText(DWORD error);

// True when the drive of the file at path has room for bytes more bytes, or
// when the system cannot tell (then the writes themselves will show it).
bool HasRoomFor(const std::wstring& path, int64_t bytes);

// Waits up to ms milliseconds; true when the event was set before that.
bool WaitStop(HANDLE stopEvent, DWORD ms);

}  // namespace Download
