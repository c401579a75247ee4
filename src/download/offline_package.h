#pragma once
// A package given on this machine instead of a download ("-package=", or
// "LumavoxPackage.exe" beside the installer). It goes the way a download
// does: copied to the package path under a hold, checked there (the
// publisher's signature in a build that names one, else the SHA-256 the
// administrator gave, which is then required) and handed over with 1003,
// still held, so the bytes checked are the bytes that run. The file given
// is read only, never changed or deleted.
//
// Every failure is final: a package that was refused or cannot be read
// ends with 1004 and is never replaced by a download.

#include <atomic>
#include <memory>
#include <string>

#include "download/downloader.h"
#include "download/package_slot.h"
#include "download/run_thread.h"

class COfflinePackage : public CDownloader {
 public:
  // The 1004 value of a package that cannot be read or copied (the
  // system's error code is in the log); one the check refused has its own
  // (download_events.h).
  static constexpr double kUnreadable = -980;

  // sha256: 64 lower-case hex digits, or empty.
  COfflinePackage(InstallEventCallback callback, std::wstring sourcePath, std::wstring savePath, std::string sha256);
  ~COfflinePackage() override;

  void Start() override;
  std::unique_ptr<Utils::HeldFile> TakePackage() override { return package_.Take(); }

 private:
  void copyThreadFun();
  // Ends the run for a package that cannot be read or copied.
  void Fail(const std::wstring& notice);

  InstallEventCallback callback_;
  std::wstring sourcePath_;
  std::wstring savePath_;
  std::string sha256_;
  CPackageSlot package_;
  std::atomic<bool> abort_{false};
  CRunThread thread_;
};
