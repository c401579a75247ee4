#pragma once
// The installer's private temporary folder, and folder creation.

#include <windows.h>

#include <string>

namespace Utils {

// The private temporary folder "~ZeltoTemp.92482B06FB471E17\" under the
// user's temporary path, created if needed; empty when it cannot be made.
std::wstring GetTempDir();

// Makes path a private folder, creating it when absent. Elevated, it is
// owned by the administrators and only they and SYSTEM have access; not
// elevated, this user has access too. An existing folder with another owner
// or wider access is removed with what it holds and made anew. False when
// that fails, or when path is a link (junction or symbolic link), which is
// never followed.
bool MakePrivateFolder(const std::wstring& path);
// The owner and access list a private folder is given, as security
// descriptor text; and whether a descriptor has them (its owner, when
// elevated, and access for nobody else, nothing inherited).
std::wstring PrivateFolderRulesText();
bool HasPrivateFolderRules(PSECURITY_DESCRIPTOR sd);

// The system folder (System32), where a child that needs no folder of its
// own is started; empty when the system cannot give it.
std::wstring SystemFolder();

// Creates every missing folder along the path; paths longer than 260
// characters fail without creating anything.
bool CreateDirectories(const std::wstring& path);

}  // namespace Utils
