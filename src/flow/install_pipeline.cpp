/*
 * Adapts CDownloadInstaller to IInstallPipeline: each call is handed unchanged to the wrapped
 * installer, and the factory builds one such pipeline for each callback it is given.
 */
#include "flow/install_pipeline.h"

#include "install/download_installer.h"

namespace {

class DownloadInstallerPipeline : public IInstallPipeline {
 public:
  DownloadInstallerPipeline(InstallEventCallback callback, const CInstallConfig& config, InstallEnvironment environment)
      : installer_(std::move(callback), config, std::move(environment)) {}
  void SetInstallJob(const InstallJob& job) override { installer_.SetInstallJob(job); }
  void Start() override { installer_.Start(); }
  std::wstring PackagePath() const override { return installer_.PackagePath(); }
  WorkFolderStatus PrepareWorkFolder() override { return installer_.PrepareWorkFolder(); }
  bool PackageRefused() const override { return installer_.PackageRefused(); }

 private:
  CDownloadInstaller installer_;
};

}  // namespace

InstallPipelineFactory DownloadInstallerFactory(const CInstallConfig& config, InstallEnvironment environment) {
  // The configuration is captured by reference, so it must outlive the factory and every pipeline
  // made from it; the environment is captured by value and passed to each new pipeline.
  return [&config, environment](InstallEventCallback callback) -> std::unique_ptr<IInstallPipeline> {
    return std::make_unique<DownloadInstallerPipeline>(std::move(callback), config, environment);
  };
}
