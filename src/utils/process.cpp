#include "utils/process.h"

#include <cwchar>
#include <mutex>
#include <vector>

#include "utils/exception.h"
#include "utils/held_file.h"
#include "utils/product_identity.h"

namespace Utils {
namespace {

// CreateProcess with inheritance hands every inheritable handle of the
// process to the child. Launches are serialised so that a child's pipe ends
// are inheritable only while that one child is being created; otherwise a
// child started at the same moment by another runner could inherit them and
// keep the other child's output open.
std::mutex& LaunchMutex() {
  static std::mutex m;
  return m;
}

void MakeInheritable(HANDLE h, bool inheritable) {
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, inheritable ? HANDLE_FLAG_INHERIT : 0);
}

}  // namespace

std::vector<wchar_t> EnvironmentBlockWith(const EnvironmentChanges& changes) {
  std::vector<wchar_t> block;
  auto changed = [&changes](const wchar_t* entry, size_t length) {
    const wchar_t* equals = std::wmemchr(entry + (length > 0 && entry[0] == L'=' ? 1 : 0), L'=', length);
    if (!equals) return false;
    const int nameLength = static_cast<int>(equals - entry);
    for (const auto& change : changes) {
      if (::CompareStringOrdinal(entry, nameLength, change.first.c_str(), static_cast<int>(change.first.size()),
                                 TRUE) == CSTR_EQUAL)
        return true;
    }
    return false;
  };
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const size_t length = std::wcslen(entry);
      if (changed(entry, length)) continue;
      block.insert(block.end(), entry, entry + length + 1);
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& change : changes) {
    const std::wstring entry = change.first + L"=" + change.second;
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  }
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

Pipe::Pipe() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &sa, 0)) throw Exception();
  readEnd.reset(read);
  writeEnd.reset(write);
}

void Process::Launch(const std::wstring& commandLine, const std::wstring& workingDir, const HeldFile* image,
                     const EnvironmentChanges& changes) {
  if (commandLine.size() > kMaxCommandLine) throw Exception(L"command line too long");
  if (workingDir.empty()) throw Exception(L"no working folder");
  Close();
  commandLine_ = commandLine;

  std::lock_guard<std::mutex> lock(LaunchMutex());
  outPipe_ = std::make_unique<Pipe>();
  MakeInheritable(outPipe_->readEnd.get(), false);

  // Standard input and error are connected to nothing: nobody writes the
  // one or reads the other, and a pipe would leave a child that reads its
  // input waiting for ever, or block one that writes a lot of errors.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  UniqueFileHandle nulOut(
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  UniqueFileHandle nulIn(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!nulOut || !nulIn) {
    outPipe_.reset();
    throw Exception();
  }

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nulIn.get();
  si.hStdOutput = outPipe_->writeEnd.get();
  si.hStdError = nulOut.get();

  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  std::vector<wchar_t> environment;
  if (!changes.empty()) environment = EnvironmentBlockWith(changes);
  PROCESS_INFORMATION pi{};
  // The last moment before the system opens the program by its path: what
  // was checked through the held handle must still be what the path names.
  if (image && !image->IsAt(image->Path())) {
    outPipe_.reset();
    throw Exception(L"the program is not the checked file");
  }
  const BOOL created =
      ::CreateProcessW(image ? image->Path().c_str() : nullptr, buffer.data(), nullptr, nullptr, TRUE,
                       environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                       environment.empty() ? nullptr : environment.data(), workingDir.c_str(), &si, &pi);

  // Our copies of the child's ends go in every case: once the child and
  // whatever inherited them are gone, a read on the output fails.
  outPipe_->writeEnd.reset();
  if (!created) {
    outPipe_.reset();
    throw Exception();
  }
  process_.reset(pi.hProcess);
  thread_.reset(pi.hThread);
  processId_ = pi.dwProcessId;
}

void Process::Close() {
  thread_.reset();
  process_.reset();
  outPipe_.reset();
  processId_ = 0;
}

bool Process::HasEnded() const {
  if (!process_) return true;
  return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

DWORD Process::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (process_) ::GetExitCodeProcess(process_.get(), &code);
  return code;
}

std::wstring NamedMutex::FullName() const { return Product::kMutexPrefix + name_; }

void NamedMutex::Acquire() {
  if (handle_) return;
  UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, FullName().c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex || error == ERROR_ALREADY_EXISTS) return;  // another instance owns it
  handle_ = std::move(mutex);
}

void NamedMutex::Release() {
  if (!handle_) return;
  ::ReleaseMutex(handle_.get());
  handle_.reset();
}

}  // namespace Utils
