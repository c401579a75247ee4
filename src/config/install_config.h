#pragma once
// The installer's one configuration record: built-in defaults, then
// "ZeltoInstallerConfig.ini" beside the executable, then the switches. The
// entry routine makes the one record of a run and hands it (or the part each
// needs) down to the flow, the pipeline, the runners and analytics.

#include <cstdint>
#include <string>
#include <vector>

#include "trust/publisher_policy.h"

#include "utils/product_identity.h"

class CInstallConfig {
 public:
  // What the record reads of the machine; tests give their own.
  struct Environment {
    std::wstring exePath;        // full path of the running executable
    std::wstring commandLine;    // the whole process command line
    std::wstring osVersionName;  // as Utils::GetOsVersionName names it
    bool is64BitSystem = false;
    // The build's publisher (UTF-8 name, thumbprint list text).
    std::string publisherName;
    std::string publisherThumbprints;
    static Environment Current();
  };

  // Defaults, then the configuration file of the running executable.
  CInstallConfig();
  // Defaults, then the configuration file beside env.exePath.
  explicit CInstallConfig(const Environment& env);

  // Route substitution, then stores the result in DownloadUrl.
  void SetDownloadUrl(const std::wstring& url);
  // Applies the switches of the environment's command line. Called once.
  void ApplySwitches();

  std::wstring AppId = Product::kAppId;
  std::wstring AppVersion = Product::kVersion;
  std::wstring ExeName = L"NULL";
  std::wstring DlAppNameSuffix = L".downloader";
  std::wstring DlAppVersion;
  std::wstring InstCmd;
  std::wstring DownloadUrl;
  int32_t DownloadType = 1;
  bool IsCheckNet = false;
  bool IsEnableAppAnalytics = true;
  double DownloadScale = 0.7;
  bool CurlReady = true;
  std::wstring AbGroup = L"IN";
  // The proxy of every transfer: empty follows the user's Internet
  // settings, "direct" ignores them, anything else is a proxy URL.
  std::wstring Proxy;
  // When the configured downloader fails for good, the next one is tried
  // once (segmented, then single-connection, then the system's service).
  bool DownloadFallback = true;
  // Who must have signed the package, the old uninstaller and the product
  // before any of them is started: the build's choice, narrowed by
  // "PublisherName" and "PublisherThumbprints" of the file. The file names a
  // publisher only where the build names none, and keeps of its thumbprints
  // only those the build lists; it never clears or widens what the build
  // names.
  std::wstring PublisherName;
  std::vector<std::string> PublisherThumbprints;
  Utils::PublisherPolicy Publisher() const { return {PublisherName, PublisherThumbprints}; }

  // A package given on this machine ("-package=" or one beside the
  // installer), installed instead of a download after the same checks;
  // empty: download. Set by the entry routine from DeploymentOptions.
  std::wstring OfflinePackage;
  // Its SHA-256 as 64 lower-case hex digits, when given.
  std::string OfflinePackageSha256;

  static const wchar_t* const kDefaultDownloadUrl;

 private:
  void ReadFile();
  void NarrowPublisher(const std::wstring& name, const std::vector<std::string>& thumbprints);
  Environment env_;
};
