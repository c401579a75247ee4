#pragma once
// Runs the downloaded product package silently and reads its output
// protocol.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "events/install_event.h"
#include "install/child_run.h"
#include "install/install_job.h"
#include "install/protocol_values.h"

class CPackageInstaller {
 public:
  struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
  };

  // packageArg is the package path in double quotes.
  CPackageInstaller(InstallEventCallback callback, std::wstring packageArg);
  // Waits for the worker, and so for the package to end.
  ~CPackageInstaller() = default;
  CPackageInstaller(const CPackageInstaller&) = delete;
  CPackageInstaller& operator=(const CPackageInstaller&) = delete;

  // The attempt of the next run (its folder, shortcuts and rights) and the
  // configuration's extra installer arguments ("InstCmd"); set before every
  // Start.
  void SetInstallJob(const InstallJob& job, std::wstring extraArguments);
  // Composes the command line, waits for the previous run to end, and runs
  // the package on a new worker thread. package is the checked package,
  // held until the child has started from it; without it nothing is
  // started (2004, value 2). whenFinished, if given, is called on that
  // thread once the run is over and the package process has ended (or could
  // not be started).
  void Start(std::unique_ptr<Utils::HeldFile> package, std::function<void()> whenFinished = nullptr);

  // The last look at the held package before it starts: the path the
  // command line starts must still name the held file.
  bool IsStartable(const Utils::HeldFile& package) const;

  // The silent-install command line from the current job and extra
  // arguments.
  std::wstring BuildCommandLine() const;
  // Parses one decoded chunk of the package's output, raising its events;
  // returns the chunk's verdict (0, 1 success, 1000 failure).
  int ParseOutput(const std::wstring& chunk);

  const std::wstring& CommandLine() const { return commandLine_; }
  int32_t CodePage() const { return codePage_; }
  Version InstalledVersion() const { return installedVersion_; }

 private:
  void Run(const std::function<void()>& finished);
  void Raise(int32_t code, double value, const std::wstring& text = std::wstring());
  int ReadVersion(const std::wstring& value);

  InstallEventCallback callback_;
  std::wstring packageArg_;
  // Before the first job: no folder, no shortcuts, no rights.
  InstallJob job_{L"", L"", L"", L"", false, false, false, false};
  std::wstring extraArguments_;
  std::wstring commandLine_;
  int32_t codePage_ = 0;
  Version installedVersion_;
  std::vector<InstallProtocol::KeyRule> keys_;
  // Last: its worker ends before anything it uses goes.
  CChildRun run_;
};
