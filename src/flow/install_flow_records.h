#pragma once
// The install records as the flow writes them, and the product start at the
// end; a front end or a test watches them by overriding.

#include <windows.h>

#include <string>

#include "install/install_records.h"
#include "trust/publisher_policy.h"

// The records the flow writes and the product start at the end; the
// install records by default. The headless driver watches them.
class InstallFlowRecords {
 public:
  explicit InstallFlowRecords(InstallRecords records = InstallRecords()) : records_(std::move(records)) {}
  virtual ~InstallFlowRecords() = default;

  virtual InstallRecords::Written WriteSettings(const std::wstring& installedDir) {
    return records_.WriteSettings(installedDir);
  }
  virtual InstallRecords::Written WriteRegistry(const std::wstring& installedDir,
                                                const std::wstring& uninstallerRecord) {
    return records_.WriteRegistry(installedDir, uninstallerRecord);
  }
  virtual void LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window,
                             const Utils::PublisherPolicy& publisher) {
    records_.LaunchProduct(startUrl, productExe, window, publisher);
  }
  const InstallRecords& Records() const { return records_; }

 private:
  InstallRecords records_;
};
