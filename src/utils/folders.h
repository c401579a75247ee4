#pragma once
// The installer's private temporary folder, and folder creation.

#include <string>

namespace Utils {

// The private temporary folder "~ZeltoTemp.92482B06FB471E17\" under the
// user's temporary path, created if needed; empty when it cannot be made.
std::wstring GetTempDir();

// Makes path a folder that only this user, the administrators and SYSTEM
// may write, creating it when absent; false when that fails or when path is
// a link (junction or symbolic link), which is never followed.
bool MakePrivateFolder(const std::wstring& path);

// The system folder (System32), where a child that needs no folder of its
// own is started; empty when the system cannot give it.
std::wstring SystemFolder();

// Creates every missing folder along the path; paths longer than 260
// characters fail without creating anything.
bool CreateDirectories(const std::wstring& path);

}  // namespace Utils
