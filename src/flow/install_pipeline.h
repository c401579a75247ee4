#pragma once
// The download-and-install job as the flow drives it, behind an interface a
// test or a driver can wrap or replace.

#include <functional>
#include <memory>
#include <string>

#include "config/install_config.h"
#include "events/install_event.h"
#include "install/install_environment.h"
#include "install/install_job.h"

// The download-and-install job as the flow drives it (CDownloadInstaller).
class IInstallPipeline {
 public:
  virtual ~IInstallPipeline() = default;
  // The attempt the next Start runs.
  virtual void SetInstallJob(const InstallJob& job) = 0;
  virtual void Start() = 0;
  virtual std::wstring PackagePath() const = 0;
  // The run's protected folder the package will land in, made now if it is
  // not yet: its path, or why there is none. A pipeline that needs none
  // answers an empty folder and no problem. Every wrapper passes it on:
  // the flow starts nothing without it.
  virtual WorkFolderStatus PrepareWorkFolder() = 0;
  // After a failed download: the package that came was refused by its
  // check (digest or signature), rather than none coming.
  virtual bool PackageRefused() const { return false; }
};
// Makes the job; its events go to the callback, from any thread.
using InstallPipelineFactory = std::function<std::unique_ptr<IInstallPipeline>(InstallEventCallback callback)>;
// CDownloadInstaller on the configuration (which must outlive its jobs) and
// the environment.
InstallPipelineFactory DownloadInstallerFactory(const CInstallConfig& config,
                                                InstallEnvironment environment = InstallEnvironment::System());
