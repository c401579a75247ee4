/*
 * Starts programs, and reaches files the desktop user controls, with a token of that user rather
 * than the installer's elevated one. StartAsDesktopUser tries its own token when it is not
 * elevated, else the linked limited token, else the desktop shell's. Each token is duplicated as a
 * primary token and refused if it is elevated. Start builds the command line and rechecks the held
 * image before every creation attempt. CDesktopUserScope picks, for its lifetime, how the current
 * thread acts and restores the previous thread token afterwards. Tests see every Proceed call
 * through a watcher guarded by a mutex.
 */
#include "utils/desktop_user.h"

#include <mutex>
#include <vector>

#include "utils/handle.h"
#include "utils/held_file.h"
#include "utils/log.h"

namespace Utils {
namespace {

// -1 when the token cannot tell.
int IsElevated(HANDLE token) {
  // Three-way result: 1 elevated, 0 not elevated, -1 when the query fails. Callers go on only at
  // 0, so -1 counts as elevated.
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return -1;
  return elevation.TokenIsElevated ? 1 : 0;
}

// A primary token for a new process, made from any token we may duplicate;
// empty when it cannot be made or is elevated (or cannot say).
UniqueHandle UnelevatedPrimary(HANDLE source, const wchar_t* what) {
  UniqueHandle primary;
  const DWORD access =
      TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  if (!::DuplicateTokenEx(source, access, nullptr, SecurityImpersonation, TokenPrimary, primary.put())) {
    DEBUG_LOG_LINE(L"%s token cannot be made primary: %lu", what, ::GetLastError());
    return UniqueHandle();
  }
  // The elevation is checked on the duplicate, which is the token that would actually be used.
  const int elevated = IsElevated(primary.get());
  if (elevated != 0) {
    DEBUG_LOG_LINE(L"%s token not used: elevation %d", what, elevated);
    return UniqueHandle();
  }
  return primary;
}

UniqueHandle LinkedToken(HANDLE own) {
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size) || !linked.LinkedToken) {
    DEBUG_LOG_LINE(L"no linked token: %lu", ::GetLastError());
    return UniqueHandle();
  }
  // The returned linked token is ours to close, so it is wrapped before it is duplicated.
  UniqueHandle owned(linked.LinkedToken);
  return UnelevatedPrimary(owned.get(), L"linked");
}

// The desktop shell's own token, as it is; empty when there is no shell or
// its token cannot be read (logged unless quiet).
UniqueHandle ShellProcessToken(DWORD access, bool quiet = false) {
  const HWND shell = ::GetShellWindow();
  DWORD pid = 0;
  if (!shell || !::GetWindowThreadProcessId(shell, &pid) || pid == 0) {
    if (!quiet) DEBUG_LOG_LINE(L"no desktop shell window");
    return UniqueHandle();
  }
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  UniqueHandle token;
  if (!process || !::OpenProcessToken(process.get(), access, token.put())) {
    if (!quiet) DEBUG_LOG_LINE(L"desktop shell token not readable: %lu", ::GetLastError());
    return UniqueHandle();
  }
  return token;
}

UniqueHandle ShellToken() {
  const UniqueHandle token = ShellProcessToken(TOKEN_QUERY | TOKEN_DUPLICATE);
  return token ? UnelevatedPrimary(token.get(), L"desktop shell") : UniqueHandle();
}

// The user a token belongs to is the one of the other token.
bool SameUser(HANDLE a, HANDLE b) {
  // The first call only asks for the size, and a zero size means the query failed. The SID points
  // into the buffer, so both buffers live until EqualSid has run.
  auto user = [](HANDLE token, std::vector<BYTE>& buffer) -> PSID {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return nullptr;
    buffer.resize(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return nullptr;
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  };
  std::vector<BYTE> first, second;
  const PSID one = user(a, first);
  const PSID other = user(b, second);
  return one && other && ::EqualSid(one, other);
}

// Function-local statics are built on first use, and that construction is thread-safe, so the
// mutex and the watcher exist whenever a scope first needs them.
std::mutex& WatcherMutex() {
  static std::mutex mutex;
  return mutex;
}
UserScopeWatcher& Watcher() {
  static UserScopeWatcher watcher;
  return watcher;
}

class Start {
 public:
  Start(const std::wstring& exe, const std::wstring& workingDir, const HeldFile* image, const std::wstring& arguments,
        int showCommand)
      : exe_(exe), workingDir_(workingDir), image_(image) {
    // The path is quoted so that spaces in it cannot split it: C:\Program Files\App\app.exe with
    // arguments -x gives "C:\Program Files\App\app.exe" -x.
    std::wstring line = L"\"" + exe + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    // CreateProcessW may write into the command line, so it lives in a writable, null-terminated
    // vector.
    commandLine_.assign(line.begin(), line.end());
    commandLine_.push_back(L'\0');
    si_.cb = sizeof(si_);
    si_.dwFlags = STARTF_USESHOWWINDOW;
    si_.wShowWindow = static_cast<WORD>(showCommand);
  }

  // The held program must still be what its path names.
  bool StillChecked() const {
    // Without an image there is nothing to recheck. With one, the check runs right before each
    // attempt, fallback included.
    if (!image_ || image_->IsAt(exe_)) return true;
    DEBUG_LOG_LINE(L"product not started: %s is no longer the checked file", exe_.c_str());
    return false;
  }

  bool WithOwnToken() {
    if (!StillChecked()) return false;
    return Done(::CreateProcessW(exe_.c_str(), commandLine_.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 workingDir_.c_str(), &si_, &pi_));
  }

  // CreateProcessAsUserW needs a privilege an elevated administrator may
  // lack (1314); CreateProcessWithTokenW needs one it holds.
  bool WithToken(HANDLE token) {
    if (!StillChecked()) return false;
    if (Done(::CreateProcessAsUserW(token, exe_.c_str(), commandLine_.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    workingDir_.c_str(), &si_, &pi_)))
      return true;
    const DWORD error = ::GetLastError();
    DEBUG_LOG_LINE(L"CreateProcessAsUserW failed: %lu", error);
    // Only the missing-privilege error moves on to CreateProcessWithTokenW; any other failure ends
    // the attempt with this token.
    if (error != ERROR_PRIVILEGE_NOT_HELD || !StillChecked()) return false;
    if (Done(::CreateProcessWithTokenW(token, 0, exe_.c_str(), commandLine_.data(), 0, nullptr, workingDir_.c_str(),
                                       &si_, &pi_)))
      return true;
    DEBUG_LOG_LINE(L"CreateProcessWithTokenW failed: %lu", ::GetLastError());
    return false;
  }

  DWORD ProcessId() const { return pi_.dwProcessId; }

 private:
  // The handles are wrapped only so that they close; the process id stays in pi_ for ProcessId.
  bool Done(BOOL created) {
    if (!created) return false;
    UniqueHandle process(pi_.hProcess);
    UniqueHandle thread(pi_.hThread);
    return true;
  }

  // Held by reference: a Start must not outlive the strings it was built from, which
  // StartAsDesktopUser keeps for its whole call.
  const std::wstring& exe_;
  const std::wstring& workingDir_;
  const HeldFile* image_;
  std::vector<wchar_t> commandLine_;
  STARTUPINFOW si_{};
  PROCESS_INFORMATION pi_{};
};

}  // namespace

const wchar_t* UserAccessName(UserAccess access) {
  switch (access) {
    case UserAccess::kOwnToken:
      return L"own token";
    case UserAccess::kImpersonating:
      return L"as the desktop user";
    case UserAccess::kAsOwner:
      return L"as the owner (no linked token)";
    case UserAccess::kRefused:
      return L"refused (no token of the user)";
  }
  return L"?";
}

CDesktopUserScope::CDesktopUserScope(const wchar_t* what) : what_(what) {
  UniqueHandle own;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, own.put())) {
    DEBUG_LOG_LINE(L"%s: no token of our own: %lu", what_, ::GetLastError());
    return;
  }
  const int elevated = IsElevated(own.get());
  // When the process is not elevated its own token is already the user's, so no impersonation is
  // needed.
  if (elevated == 0) {
    access_ = UserAccess::kOwnToken;
    return;
  }
  // type starts as Full so that a failed query is never taken for Default. Only a token known to
  // be elevated with no split token acts as the owner; an unknown elevation goes on to
  // impersonation.
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeFull;
  DWORD size = 0;
  if (elevated == 1 && ::GetTokenInformation(own.get(), TokenElevationType, &type, sizeof(type), &size) &&
      type == TokenElevationTypeDefault) {
    access_ = UserAccess::kAsOwner;
    return;
  }
  // Impersonated already (a scope around this one): that token comes back.
  ::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, previous_.put());

  // The shell's token is the user's at full impersonation level. The linked
  // token is handed out at identification level unless we could act as the
  // system: on Windows the system then refuses every open made with it,
  // which fails safe; Wine does not check.
  // Quiet: every operation in the profile asks, and the log says once why
  // none could be used when that is so.
  const UniqueHandle shell = ShellProcessToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, true);
  UniqueHandle linked;
  TOKEN_LINKED_TOKEN link{};
  if (::GetTokenInformation(own.get(), TokenLinkedToken, &link, sizeof(link), &size) && link.LinkedToken)
    linked.reset(link.LinkedToken);
  // The shell's token comes first, and only when it belongs to the same user as our own token, so
  // another user's shell is never impersonated; the linked token is the fallback.
  const HANDLE candidates[] = {shell && SameUser(shell.get(), own.get()) ? shell.get() : nullptr, linked.get()};
  for (HANDLE candidate : candidates) {
    if (!candidate || IsElevated(candidate) != 0 || !::ImpersonateLoggedOnUser(candidate)) continue;
    impersonating_ = true;
    UniqueHandle thread;
    // The thread's resulting token is read back and must itself be unelevated; if not, the
    // impersonation is undone and the next candidate is tried.
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, thread.put()) && IsElevated(thread.get()) == 0) {
      access_ = UserAccess::kImpersonating;
      return;
    }
    Restore();
  }
  // access_ stays kRefused, so Proceed will refuse.
  DEBUG_LOG_LINE(L"%s: no token of the desktop user to act with (%lu)", what_, ::GetLastError());
}

CDesktopUserScope::~CDesktopUserScope() { Restore(); }

void CDesktopUserScope::Restore() {
  if (!impersonating_) return;
  impersonating_ = false;
  // A previous impersonation token goes back onto the current thread (the null thread handle means
  // this thread); without one, the thread returns to the process token.
  if (previous_) {
    ::SetThreadToken(nullptr, previous_.get());
  } else {
    ::RevertToSelf();
  }
}

bool CDesktopUserScope::Proceed() const {
  // The watcher is copied under the lock and called outside it, so a watcher may set a new watcher
  // without deadlocking.
  UserScopeWatcher watcher;
  {
    std::lock_guard<std::mutex> lock(WatcherMutex());
    watcher = Watcher();
  }
  if (watcher) watcher(what_, access_);
  return access_ != UserAccess::kRefused;
}

void SetUserScopeWatcher(UserScopeWatcher watcher) {
  std::lock_guard<std::mutex> lock(WatcherMutex());
  Watcher() = std::move(watcher);
}

DesktopStart StartAsDesktopUser(const std::wstring& exe, const std::wstring& workingDir, const HeldFile* image,
                                DWORD* processId, const std::wstring& arguments, int showCommand) {
  Start start(exe, workingDir, image, arguments, showCommand);
  DesktopStart how = DesktopStart::kNotStarted;
  UniqueHandle own;
  if (workingDir.empty() || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, own.put())) {
    DEBUG_LOG_LINE(L"product not started: %s: no folder or no token of our own", exe.c_str());
    return how;
  }
  // A -1 from IsElevated takes the elevated branch, so an unknown state never starts the program
  // with our own token.
  if (IsElevated(own.get()) == 0) {
    if (start.WithOwnToken()) how = DesktopStart::kOwnToken;
  } else {
    UniqueHandle token = LinkedToken(own.get());
    if (token && start.WithToken(token.get())) {
      how = DesktopStart::kLinkedToken;
    } else {
      // The shell token is tried both when there is no linked token and when starting with the
      // linked token fails.
      token = ShellToken();
      if (token && start.WithToken(token.get())) how = DesktopStart::kShellToken;
    }
  }
  if (how == DesktopStart::kNotStarted) {
    DEBUG_LOG_LINE(L"product not started: %s: no unelevated way to start it", exe.c_str());
  } else {
    DEBUG_LOG_LINE(L"product started unelevated (%d): %s", static_cast<int>(how), exe.c_str());
    // processId is written only when the program was started.
    if (processId) *processId = start.ProcessId();
  }
  return how;
}

}  // namespace Utils
