#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "events/install_event.h"
#include "net/patience.h"
#include "trust/publisher_policy.h"

namespace Utils {
class HeldFile;
}

// A package downloader. Start begins (or begins again) the download on a
// worker thread and returns at once; results arrive only through the
// callback given at construction (events 1001 to 1006).
class CDownloader {
 public:
  virtual ~CDownloader() = default;
  virtual void Start() = 0;
  // After a 1003: the package, held since it was checked so that nobody can
  // change it before it has started; the caller starts it while holding it.
  // Null when no checked package waits (or it was taken already).
  virtual std::unique_ptr<Utils::HeldFile> TakePackage() = 0;
  // Who must have signed the package before it is handed over with 1003;
  // nobody named: not checked. Set before Start.
  void SetPublisher(Utils::PublisherPolicy publisher) { publisher_ = std::move(publisher); }
  // How long its requests wait for a server gone quiet. Set before Start.
  void SetPatience(const Net::Patience& patience) { patience_ = patience; }
  // Read at a 1004: the run failed because the package it got was refused
  // (its digest or its signature), not for want of getting one, or because
  // the server sent it to a protocol no downloader may follow. Another
  // downloader would fetch the same bytes (or be sent to the same place),
  // and not every one checks them all.
  bool PackageRefused() const { return packageRefused_; }
  // The package's length as the server announced it to this downloader;
  // 0 when unknown. Read at its 1004, on the thread that sent it.
  virtual int64_t KnownLength() const { return 0; }

 protected:
  Utils::PublisherPolicy publisher_;
  Net::Patience patience_;
  // Set before such a 1004 is sent, cleared when a run starts.
  std::atomic<bool> packageRefused_{false};
};

// What the creator of a downloader decides for it.
struct DownloadSettings {
  // libcurl's global initialisation succeeded.
  bool curlReady = true;
  // Told the HTTP status (0: none) of each failed size query of the
  // single-connection downloader.
  std::function<void(long status)> sizeQueryFailed;
  // Who must have signed the package.
  Utils::PublisherPolicy publisher;
  // The system's URL service checks the digest its final URL carries, as
  // the curl downloaders do: set where it stands in for one of them.
  bool checkUrlDigest = false;
  // The length a downloader before this one was told: the system's service
  // takes no longer body where the answer itself announces no length.
  int64_t expectedLength = 0;
  // How long a request waits for its first byte and through a silence.
  Net::Patience patience;
  // A folder only administrators can write where the curl downloaders keep
  // the parts of an unfinished download for a later run; empty: the parts
  // sit beside the package and last one run.
  std::wstring resumeFolder;
};

// Waits until the library the downloaders transfer with has finished
// starting; when it failed, runs the failure handler the entry routine gave
// it, once, on this thread. Call it before DownloadSettings::curlReady is
// decided: that handler is what clears it.
void SettleTransferLibrary();

// The type tried once when a downloader of the given type failed for good
// with the code of its 1004: segmented, then single-connection, then the
// system's URL service, which has nothing after it (0). A drive too small
// for the package is not mended by another downloader (0 too).
int32_t FallbackDownloadType(int32_t downloadType, double failureCode);

// 2: CWinDownloader, 3: CMTCurlDownloader, anything else: CCurlDownloader.
std::unique_ptr<CDownloader> CreateDownloader(int32_t downloadType, InstallEventCallback callback,
                                              const std::wstring& url, const std::wstring& savePath,
                                              DownloadSettings settings = {});

// A package given on this machine, standing in for every downloader: copied
// under a hold to savePath and checked there (sha256: 64 lower-case hex
// digits, or empty; the publisher where the build names one).
std::unique_ptr<CDownloader> CreateOfflinePackage(InstallEventCallback callback, const std::wstring& sourcePath,
                                                  const std::wstring& savePath, const std::string& sha256,
                                                  Utils::PublisherPolicy publisher);

// Deletes what a download left at path; a failed delete is logged.
void DiscardPackageFile(const std::wstring& path);
