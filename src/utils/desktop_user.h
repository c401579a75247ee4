#pragma once
// Starting a program as the user at the desktop, without the installer's
// elevation: the product is the user's program, and an elevated product
// would hand the administrator's rights to everything it loads from folders
// the user can write.

#include <windows.h>

#include <string>

namespace Utils {

class HeldFile;

// How StartAsDesktopUser started the program (for the log and the tests).
enum class DesktopStart {
  kNotStarted,   // no unelevated token worked: nothing was started
  kOwnToken,     // this process is not elevated itself
  kLinkedToken,  // the limited token linked to our elevated one
  kShellToken,   // the token of the desktop shell (explorer)
};

// Starts exe without arguments in workingDir, shown normally, with a token
// that is not elevated: our own when we are not elevated, else the linked
// limited token, else the desktop shell's (when it is not elevated). Never
// with an elevated token: when none of them works nothing is started and
// the log says why. With image, the program is the held file and must
// still be what exe names when the process is created.
DesktopStart StartAsDesktopUser(const std::wstring& exe, const std::wstring& workingDir,
                                const HeldFile* image = nullptr, DWORD* processId = nullptr);

}  // namespace Utils
