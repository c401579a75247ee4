#pragma once
// The single-connection downloader: one CurlClient transfer with resume,
// retried inside the run while a budget lasts, then checked against the MD5
// that the final URL carries.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "download/curl_client.h"
#include "download/downloader.h"
#include "download/package_slot.h"
#include "download/run_thread.h"
#include "utils/handle.h"

class CCurlDownloader : public CDownloader {
 public:
  // A run costs its budget 1 when its body was cut short, 2 for any other
  // failure, and kSilentCost when the server sent no byte at all within the
  // patience: such a run took the whole first-byte wait, and a server that
  // never answers must still end the download in bounded time.
  static constexpr int kRetryBudget = 12;
  static constexpr int kSilentCost = 6;
  static constexpr unsigned kRetryPauseMs = 500;

  // resumeFolder: where the part file lives and stays for a later run when
  // the download does not finish (see CurlClient); empty: beside the package.
  CCurlDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                  CurlClient::SizeQueryFailedFn sizeQueryFailed = nullptr,
                  const std::wstring& resumeFolder = std::wstring());
  // Stops a running transfer and waits for it; no event follows. Not from
  // inside the callback.
  ~CCurlDownloader() override;

  // Does nothing once destruction has begun (a retry asked for from the
  // run thread may race with it).
  void Start() override;
  std::unique_ptr<Utils::HeldFile> TakePackage() override { return package_.Take(); }
  int64_t KnownLength() const override { return std::max<int64_t>(client_.TotalLength(), 0); }

 private:
  static void progressHook(void* self, double speed, double kept, double percent);
  void dlThreadFun();
  void Send(int32_t code, double value, const std::wstring& text);

  InstallEventCallback callback_;
  std::wstring savePath_;
  std::wstring url_;
  CurlClient client_;
  bool retried_ = false;
  std::mutex startMutex_;  // orders Start against the destructor's stop
  std::atomic<bool> abort_{false};
  CPackageSlot package_;
  Utils::UniqueHandle stopEvent_;  // wakes the pause between retries at destruction
  CRunThread thread_;
};
