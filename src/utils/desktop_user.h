#pragma once
// Starting a program as the user at the desktop, without the installer's
// elevation: the product is the user's program, and an elevated product
// would hand the administrator's rights to everything it loads from folders
// the user can write.

#include <windows.h>

#include <functional>
#include <string>

#include "utils/handle.h"

namespace Utils {

class HeldFile;

// How StartAsDesktopUser started the program (for the log and the tests).
enum class DesktopStart {
  kNotStarted,   // no unelevated token worked: nothing was started
  kOwnToken,     // this process is not elevated itself
  kLinkedToken,  // the limited token linked to our elevated one
  kShellToken,   // the token of the desktop shell (explorer)
};

// Starts exe in workingDir, shown as showCommand, with the arguments after
// its quoted path, with a token that is not elevated: our own when we are
// not elevated, else the linked limited token, else the desktop shell's
// (when it is not elevated). Never with an elevated token: when none of
// them works nothing is started and the log says why. With image, the
// program is the held file and must still be what exe names when the
// process is created.
DesktopStart StartAsDesktopUser(const std::wstring& exe, const std::wstring& workingDir,
                                const HeldFile* image = nullptr, DWORD* processId = nullptr,
                                const std::wstring& arguments = std::wstring(), int showCommand = SW_SHOWNORMAL);

// How a file in a place the desktop user controls (the profile, a log file
// named on the command line, a package given) is reached.
enum class UserAccess {
  kOwnToken,       // this process is not elevated: its token is the user's
  kImpersonating,  // the thread impersonates the desktop user
  // Elevated without a linked token (SYSTEM, or an account without a split
  // token): our token is the profile owner's own.
  kAsOwner,
  // Elevated with a linked token, but no token of the user could be
  // impersonated: nothing may be done there.
  kRefused,
};
const wchar_t* UserAccessName(UserAccess access);

// Acts as the desktop user on this thread for its life: elevated with a
// split token, the thread impersonates the user (the desktop shell's token
// when it is the same user's and not elevated, else the linked limited
// token), so that the system checks what is opened against the user's
// rights and a link the user planted leads nowhere the user could not go
// anyway. Handles opened meanwhile keep the access they were granted. The
// thread's previous token comes back at the end.
class CDesktopUserScope {
 public:
  // what names the operation in the log.
  explicit CDesktopUserScope(const wchar_t* what);
  ~CDesktopUserScope();
  CDesktopUserScope(const CDesktopUserScope&) = delete;
  CDesktopUserScope& operator=(const CDesktopUserScope&) = delete;

  UserAccess Access() const { return access_; }
  // Called right before the operation: whether it may be made (anything but
  // kRefused). Tells the watcher, for the tests.
  bool Proceed() const;

 private:
  // The thread's token before, back (a scope around this one keeps acting).
  void Restore();

  const wchar_t* what_;
  UserAccess access_ = UserAccess::kRefused;
  UniqueHandle previous_;  // the thread's own impersonation token before, if any
  bool impersonating_ = false;
};

// Tests watch every operation made in a scope: called by Proceed on the
// acting thread, while the scope acts. Empty: nobody watches.
using UserScopeWatcher = std::function<void(const wchar_t* what, UserAccess access)>;
void SetUserScopeWatcher(UserScopeWatcher watcher);

}  // namespace Utils
