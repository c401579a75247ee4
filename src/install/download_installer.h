#pragma once
// The download-and-install job behind the installing page: remove the
// installed version when there is one, download the package, run it
// silently, delete it. The package and the old version's uninstaller copy
// live in the run's protected folder (Utils::CWorkFolder), made at the first
// need, held while the pipeline lives and removed when it ends. Everything
// that happens is reported through the window's callback; each event
// reaches the window before the pipeline acts on it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/install_config.h"
#include "download/downloader.h"
#include "events/install_event.h"
#include "install/install_environment.h"
#include "install/install_job.h"
#include "install/package_installer.h"
#include "install/uninstaller.h"

class CDownloadInstaller {
 public:
  // The configuration (downloader type and fallback, a package given on
  // this machine, the publisher, the package's extra arguments) must
  // outlive the job; it is read at each Start.
  CDownloadInstaller(InstallEventCallback callback, const CInstallConfig& config,
                     InstallEnvironment environment = InstallEnvironment::System());
  // Waits for every worker (and so for a running child) to end, then
  // removes the run folder.
  ~CDownloadInstaller();
  CDownloadInstaller(const CDownloadInstaller&) = delete;
  CDownloadInstaller& operator=(const CDownloadInstaller&) = delete;

  // The attempt the next Start runs.
  void SetInstallJob(const InstallJob& job) { job_ = job; }
  // The run's protected folder, made at the first call (and at the first
  // Start without one): its path, or why there is none.
  WorkFolderStatus PrepareWorkFolder();
  // Runs the job on worker threads and returns at once. Without a work
  // folder nothing is started: a 1006 notice names the problem, then 1004
  // with kWorkFolderRefused.
  void Start();
  static constexpr double kWorkFolderRefused = -982;

  // The run folder + "\__Package_lumavoxapp.exe", as of the last Start.
  const std::wstring& PackagePath() const { return packagePath_; }
  // The last download failed because its package was refused by a check.
  bool PackageRefused() const { return packageRefused_; }
  // Where the copy of the installed version's uninstaller is run from, in
  // the run folder.
  static std::wstring UninstallerCopyPath(const std::wstring& runFolder);
  // Copies the uninstaller record to copyPath, replacing what lies there,
  // and holds the copy from its creation. Null when a stale copy cannot be
  // removed or the copy cannot be made: then nothing may run from there.
  static std::unique_ptr<Utils::HeldFile> CopyUninstaller(const Utils::HeldFile& source, const std::wstring& copyPath);
  // The held program lies in the run folder (by its final path); logged
  // when not.
  bool InRunFolder(const Utils::HeldFile& program) const;
  // Why the uninstaller (held) is not to run from the recorded installed
  // folder; empty when it lies inside it.
  static std::wstring UninstallerRefusal(const Utils::HeldFile& uninstaller, const std::wstring& installedDir);

 private:
  void OnDownloadEvent(size_t index, int32_t type, int32_t code, double value, const std::wstring& text);
  void OnUninstallEvent(int32_t code, double value, const std::wstring& text);
  void OnInstallEvent(int32_t code, double value, const std::wstring& text);
  void DeletePackage();
  // Makes a downloader of the type and returns its index in downloaders_.
  // One fallen back to checks the package as the configured one would.
  size_t MakeDownloader(int32_t type, bool fallback = false, int64_t expectedLength = 0);
  CDownloader* Downloader(size_t index);
  void StartDownload(size_t index);
  // After a downloader of the type failed for good: starts the next one
  // and tells the window why. False when there is none to try, or when the
  // package itself was refused.
  bool FallBack(size_t failedIndex, int32_t failedType, double code);

  const CInstallConfig& config_;
  // Made at the first need; it goes last, once every worker has ended.
  std::unique_ptr<Utils::CWorkFolder> workFolder_;
  // The work folder's downloads folder, where the curl downloaders keep
  // their parts for a later run; empty when there is none.
  std::wstring resumeFolder_;
  WorkFolderStatus workStatus_;
  bool workTried_ = false;
  std::unique_ptr<CUnInstaller> uninstaller_;
  std::unique_ptr<CPackageInstaller> packageInstaller_;
  InstallJob job_;
  std::wstring packagePath_;
  InstallEventCallback callback_;

  // The file the downloader writes: the package path of the Start that made
  // it, which later Starts keep using.
  std::wstring downloadPath_;
  // The current removal has decided the job: the download was started, or
  // the removal failed. Later verdicts of the same removal start nothing.
  std::atomic<bool> removalDecided_{false};
  // Download runs started so far. A package run deletes the package at its
  // end only when no new download has begun meanwhile: that one's file is
  // not the package that ran.
  std::atomic<uint64_t> downloadRuns_{0};
  InstallEnvironment environment_;

  // Every downloader made, the configured one and those fallen back to; a
  // failing one raises its last event on its own thread, so none is
  // released before the pipeline is.
  std::mutex downloadersMutex_;
  std::vector<std::unique_ptr<CDownloader>> downloaders_;
  // The configured downloader (index in downloaders_), or none yet.
  size_t configured_ = SIZE_MAX;
  int32_t configuredType_ = 0;
  // The window has heard the 1001 of this attempt: the next downloader's
  // start is part of it.
  std::atomic<bool> fallingBack_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> packageRefused_{false};
};
