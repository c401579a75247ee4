#pragma once
// Removes the installed version by running its uninstaller silently and
// reading its output protocol.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/install_event.h"
#include "install/child_run.h"
#include "install/install_environment.h"
#include "install/protocol_values.h"
#include "trust/publisher_policy.h"

class CUnInstaller {
 public:
  // exePath: the copy of the uninstaller to run; oldInstallDir: the folder
  // of the installed version; publisher: who must have signed it.
  CUnInstaller(InstallEventCallback callback, std::wstring exePath, std::wstring oldInstallDir,
               Utils::PublisherPolicy publisher, InstallEnvironment environment = InstallEnvironment::System());
  // Waits for the worker, and so for the uninstaller to end.
  ~CUnInstaller() = default;
  CUnInstaller(const CUnInstaller&) = delete;
  CUnInstaller& operator=(const CUnInstaller&) = delete;

  // Composes the command line and runs the removal on a worker thread. Once
  // per runner. copy is the uninstaller copy at exePath, held until the
  // child has started from it; without it nothing is started (5004). With a
  // refusal (the reason the uninstaller may not run), nothing is started
  // either: 5004 with value 2 and the reason.
  void Start(std::unique_ptr<Utils::HeldFile> copy, std::wstring refusal = std::wstring());

  // The quoted uninstaller path, the silent switch, the rights of the user
  // and of this process, and "_?=" with the installed folder, last and
  // unquoted (the uninstaller takes the rest of the line as the folder).
  std::wstring BuildCommandLine() const;
  // Parses one decoded chunk of the uninstaller's output, raising its
  // events; returns the chunk's verdict (0, 1 success, 1000 failure).
  int ParseOutput(const std::wstring& chunk);

  const std::wstring& CommandLine() const { return commandLine_; }
  int32_t CodePage() const { return codePage_; }

 private:
  void Run();

  InstallEventCallback callback_;
  std::wstring commandLine_;
  std::wstring exePath_;
  std::wstring oldInstallDir_;
  int32_t codePage_ = 0;
  std::wstring refusal_;
  Utils::PublisherPolicy publisher_;
  InstallEnvironment environment_;
  std::vector<InstallProtocol::KeyRule> keys_;
  // Last: its worker ends before anything it uses goes.
  CChildRun run_;
};
