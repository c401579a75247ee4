#include "utils/process.h"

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

Pipe::Pipe() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &sa, 0)) throw Exception();
  readEnd.reset(read);
  writeEnd.reset(write);
}

void Process::Launch(const std::wstring& commandLine, const std::wstring& workingDir, const HeldFile* image) {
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
  PROCESS_INFORMATION pi{};
  // The last moment before the system opens the program by its path: what
  // was checked through the held handle must still be what the path names.
  if (image && !image->IsAt(image->Path())) {
    outPipe_.reset();
    throw Exception(L"the program is not the checked file");
  }
  const BOOL created = ::CreateProcessW(image ? image->Path().c_str() : nullptr, buffer.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, workingDir.c_str(), &si, &pi);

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
