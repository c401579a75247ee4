#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/handle.h"

namespace Utils {

class HeldFile;

// An anonymous pipe with inheritable ends. Throws Utils::Exception when the
// pipe cannot be created.
class Pipe {
 public:
  Pipe();
  UniqueHandle writeEnd;
  UniqueHandle readEnd;
};

// Variables a child gets in place of ours (name, value); the rest of our
// environment goes to it unchanged.
using EnvironmentChanges = std::vector<std::pair<std::wstring, std::wstring>>;

// Our environment block with the changes made: a variable named in them
// (letter case aside) takes its value there, one not yet set is added.
std::vector<wchar_t> EnvironmentBlockWith(const EnvironmentChanges& changes);

// A hidden child process whose standard output is a pipe of ours. Standard
// input and standard error are the null device: a child that reads its
// input finds it ended at once instead of waiting for ever, and one that
// writes a lot to its error output never blocks on it.
class Process {
 public:
  // Longest command line the runner takes (characters, without terminator).
  static constexpr size_t kMaxCommandLine = 1023;

  Process() = default;
  ~Process() { Close(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the child in workingDir, never in our own current folder (which
  // is often a Downloads folder anyone may write). With image, the program
  // is the held file at image->Path(), named as the program to start (no
  // search) and compared with what that path names right before the process
  // is created. With changes, the child's environment is ours with them.
  // Throws Utils::Exception when the pipes or the process cannot be created,
  // when workingDir is empty, when the image is no longer at its path, or
  // when the command line is longer than kMaxCommandLine (it is refused,
  // never cut).
  void Launch(const std::wstring& commandLine, const std::wstring& workingDir, const HeldFile* image = nullptr,
              const EnvironmentChanges& changes = EnvironmentChanges());
  // Closes the thread and process handles and every pipe end still open.
  void Close();

  // Read end of the child's standard output; a read fails once the child and
  // everything that inherited the write end have ended.
  HANDLE Output() const { return outPipe_ ? outPipe_->readEnd.get() : nullptr; }
  HANDLE ProcessHandle() const { return process_.get(); }
  DWORD ProcessId() const { return processId_; }
  const std::wstring& CommandLine() const { return commandLine_; }
  // True once the child has ended (a zero-timeout wait on its handle).
  bool HasEnded() const;
  // Exit code of an ended child; STILL_ACTIVE while it runs.
  DWORD ExitCode() const;

 private:
  std::wstring commandLine_;
  std::unique_ptr<Pipe> outPipe_;  // made by Launch
  UniqueHandle process_;
  UniqueHandle thread_;
  DWORD processId_ = 0;
};

// A named mutex for the single-instance check. The system object is named
// the product's mutex prefix followed by the given name.
class NamedMutex {
 public:
  explicit NamedMutex(std::wstring name) : name_(std::move(name)) {}
  ~NamedMutex() { Release(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex with initial ownership; holds nothing when it existed.
  void Acquire();
  bool Held() const { return static_cast<bool>(handle_); }
  // Releases and closes a held mutex.
  void Release();
  std::wstring FullName() const;

 private:
  std::wstring name_;
  UniqueHandle handle_;
};

}  // namespace Utils
