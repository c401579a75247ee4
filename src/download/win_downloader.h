#pragma once
// The downloader built on the system's URL download service
// (URLDownloadToFileW): three attempts a second apart, progress through
// CBindCallback. It runs once per downloader.

#include <atomic>
#include <string>

#include "download/bind_callback.h"
#include "download/downloader.h"
#include "download/package_slot.h"
#include "utils/handle.h"
#include "utils/thread.h"

class CWinDownloader : public CDownloader {
 public:
  static constexpr int kAttempts = 3;
  static constexpr unsigned kPauseMs = 1000;
  // A binding whose request went out and that then shows no sign of life
  // for the patience's bounds (the first-byte wait until its body begins,
  // the silence after that) has stalled and is stopped, as a curl request
  // would be. Until the request goes out, connecting may take this long (curl's
  // connect limit).
  static constexpr unsigned kConnectMs = 60000;

  // checkUrlDigest: the package must match the digest its final URL carries,
  // as the curl downloaders check it; wanted where this downloader stands in
  // for one of them.
  CWinDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                 bool checkUrlDigest = false, int64_t expectedLength = 0);
  // Stops a running binding and waits for the thread; no event follows.
  // Not from inside the callback.
  ~CWinDownloader() override;

  // The first call starts the run; later calls do nothing.
  void Start() override;
  std::unique_ptr<Utils::HeldFile> TakePackage() override { return package_.Take(); }

 private:
  void dlThreadFun();
  void watchFun(HANDLE runEnded);
  // How long the running binding may show no sign of life, as things stand.
  unsigned idleBoundMs() const;
  void Send(int32_t code, double value, const std::wstring& text);

  CBindCallback bindCallback_;
  InstallEventCallback callback_;
  std::wstring savePath_;
  std::wstring url_;
  bool checkUrlDigest_;
  bool started_ = false;
  CPackageSlot package_;
  Utils::UniqueHandle stopEvent_;  // set at destruction
  Utils::Thread thread_;           // created suspended
};
