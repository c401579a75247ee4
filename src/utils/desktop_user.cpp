#include "utils/desktop_user.h"

#include <vector>

#include "utils/handle.h"
#include "utils/held_file.h"
#include "utils/log.h"

namespace Utils {
namespace {

// -1 when the token cannot tell.
int IsElevated(HANDLE token) {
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
  UniqueHandle owned(linked.LinkedToken);
  return UnelevatedPrimary(owned.get(), L"linked");
}

UniqueHandle ShellToken() {
  const HWND shell = ::GetShellWindow();
  DWORD pid = 0;
  if (!shell || !::GetWindowThreadProcessId(shell, &pid) || pid == 0) {
    DEBUG_LOG_LINE(L"no desktop shell window");
    return UniqueHandle();
  }
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  UniqueHandle token;
  if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put())) {
    DEBUG_LOG_LINE(L"desktop shell token not readable: %lu", ::GetLastError());
    return UniqueHandle();
  }
  return UnelevatedPrimary(token.get(), L"desktop shell");
}

class Start {
 public:
  Start(const std::wstring& exe, const std::wstring& workingDir, const HeldFile* image)
      : exe_(exe), workingDir_(workingDir), image_(image) {
    const std::wstring quoted = L"\"" + exe + L"\"";
    commandLine_.assign(quoted.begin(), quoted.end());
    commandLine_.push_back(L'\0');
    si_.cb = sizeof(si_);
    si_.dwFlags = STARTF_USESHOWWINDOW;
    si_.wShowWindow = SW_SHOWNORMAL;
  }

  // The held program must still be what its path names.
  bool StillChecked() const {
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
    if (error != ERROR_PRIVILEGE_NOT_HELD || !StillChecked()) return false;
    if (Done(::CreateProcessWithTokenW(token, 0, exe_.c_str(), commandLine_.data(), 0, nullptr, workingDir_.c_str(),
                                       &si_, &pi_)))
      return true;
    DEBUG_LOG_LINE(L"CreateProcessWithTokenW failed: %lu", ::GetLastError());
    return false;
  }

  DWORD ProcessId() const { return pi_.dwProcessId; }

 private:
  bool Done(BOOL created) {
    if (!created) return false;
    UniqueHandle process(pi_.hProcess);
    UniqueHandle thread(pi_.hThread);
    return true;
  }

  const std::wstring& exe_;
  const std::wstring& workingDir_;
  const HeldFile* image_;
  std::vector<wchar_t> commandLine_;
  STARTUPINFOW si_{};
  PROCESS_INFORMATION pi_{};
};

}  // namespace

DesktopStart StartAsDesktopUser(const std::wstring& exe, const std::wstring& workingDir, const HeldFile* image,
                                DWORD* processId) {
  Start start(exe, workingDir, image);
  DesktopStart how = DesktopStart::kNotStarted;
  UniqueHandle own;
  if (workingDir.empty() || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, own.put())) {
    DEBUG_LOG_LINE(L"product not started: %s: no folder or no token of our own", exe.c_str());
    return how;
  }
  if (IsElevated(own.get()) == 0) {
    if (start.WithOwnToken()) how = DesktopStart::kOwnToken;
  } else {
    UniqueHandle token = LinkedToken(own.get());
    if (token && start.WithToken(token.get())) {
      how = DesktopStart::kLinkedToken;
    } else {
      token = ShellToken();
      if (token && start.WithToken(token.get())) how = DesktopStart::kShellToken;
    }
  }
  if (how == DesktopStart::kNotStarted) {
    DEBUG_LOG_LINE(L"product not started: %s: no unelevated way to start it", exe.c_str());
  } else {
    DEBUG_LOG_LINE(L"product started unelevated (%d): %s", static_cast<int>(how), exe.c_str());
    if (processId) *processId = start.ProcessId();
  }
  return how;
}

}  // namespace Utils
