#pragma once
// Fetches one file over HTTP(S) (or a file:/// URL) into a local path with a
// single libcurl transfer. HEAD probes learn the final URL after redirects
// and the length, which must be at least 1 MiB. The body goes to the part
// file (save path + ".part"), which an earlier run's leftover resumes, and
// is renamed to the save path only when the transfer succeeded and has the
// probed length. The part file is held (nobody else may write, replace or
// delete it) from its opening, across runs, until the package made of it
// is handed over, still held. With a resume folder the part file lives
// there and outlives the client, with a record that lets a client of a
// later run continue it when its probe finds the same package.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "download/download_failure.h"
#include "download/range_reply.h"
#include "download/resume_record.h"
#include "net/patience.h"
#include "utils/held_file.h"

class CCurlEasy;
class CCurlOptions;

class CurlClient {
 public:
  // Called at most once per second while the transfer runs, with
  // (owner, speed in bytes per second, 0.0, percent); and once as a transfer
  // that continues a part file begins, with (owner, 0.0, 1.0, the percent
  // that part file holds already).
  using ProgressFn = void (*)(void* owner, double speed, double kept, double percent);
  // Told the HTTP status (0: none) of every size query that failed, except
  // while the client is being stopped.
  using SizeQueryFailedFn = std::function<void(long status)>;

  // A shorter probed length is no package (Download::Failure::kNoPackage).
  static constexpr int64_t kMinLength = 1024 * 1024;

  CurlClient(const std::wstring& url, const std::wstring& savePath, void* owner, ProgressFn progressFn,
             SizeQueryFailedFn sizeQueryFailed = nullptr, const std::wstring& resumeFolder = std::wstring());
  // Deletes the part file, unless it is kept in a resume folder. The owner
  // stops and waits for a running Start first.
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  std::wstring GetFilePath(bool part) const;
  // The record beside a part file kept for a later run.
  static std::wstring ResumeRecordPath(const std::wstring& partPath) { return partPath + L".resume"; }
  bool KeepsPartAcrossRuns() const { return !resumeRecord_.empty(); }

  // Probes (unless an earlier run learnt a good URL and length) and
  // downloads; blocks until the transfer ends. kNoPackage when the probes
  // found none, kPartFile when the part file cannot be opened (ErrorText
  // says why), kNoRoom when the package does not fit on the drive.
  Download::Result Start();
  // After a Start that gave 0: the package at the save path, held for
  // reading. Null otherwise, or once taken.
  std::unique_ptr<Utils::HeldFile> TakePackage() { return std::move(package_); }
  // Makes a running Start end soon (its transfer fails); may be called from
  // any thread. It stays set.
  void Abort() { abort_ = true; }
  // How long each request waits for a server gone quiet. Not while Start runs.
  void SetPatience(const Net::Patience& patience) { patience_ = patience; }
  // The installer's choice of proxy (Net::ResolveProxy). Not while Start runs.
  void SetProxy(const std::wstring& proxy) { proxy_ = proxy; }
  // The last Start ended waiting for a server that sent no byte: its probe
  // got no answer (the second probe is then not tried), or its transfer no
  // byte of the body.
  bool EndedSilent() const { return endedSilent_; }

  static int ProgressCallback(void* client, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

  // A performed HEAD request following redirects, for the caller to query;
  // null when no handle could be made.
  std::unique_ptr<CCurlEasy> Head(const std::string& url);
  static std::string GetRealUrl(CCurlEasy* handle);
  // The probed content length when the status is 200 to 399, else -1.
  int64_t GetDownloadFileLength(CCurlEasy* handle);
  // A separate HEAD request (no redirects) for the content length.
  int64_t GetDownloadFileLength_Str(const std::string& url);
  // A separate HEAD request following redirects: the final URL, or url.
  std::string GetRealUrl_Str(const std::string& url);

  const std::string& RealUrl() const { return realUrl_; }
  int64_t TotalLength() const { return totalLength_; }
  int64_t ResumeOffset() const { return resumeOffset_; }
  const std::wstring& ErrorText() const { return errorText_; }

 private:
  static size_t WriteFun(char* data, size_t size, size_t count, void* self);
  CCurlOptions ProbeOptions(CCurlEasy& easy, const std::string& url);
  // startedOver: the server's file changed since the part's bytes and the
  // part was emptied; the transfer is to be made again, whole.
  Download::Result Transfer(bool& startedOver);
  void DropPart();
  void ReportSizeFailure(long status);
  // The first Start that learnt the package with a resume folder: keeps the
  // part file of an earlier run when its record describes this package,
  // else drops it; then records the package.
  void SettleResume();
  // An If-Range request was answered with the whole body: the part file is
  // emptied (or, when it cannot be, dropped). True when it is empty.
  bool StartOver();

  std::wstring url_;
  std::wstring savePath_;
  std::wstring partPath_;
  std::wstring resumeRecord_;  // empty without a resume folder
  bool settled_ = false;
  void* owner_;
  CURL* handle_ = nullptr;  // the running transfer's handle
  ProgressFn progressFn_;
  SizeQueryFailedFn sizeQueryFailed_;
  int64_t totalLength_ = -1;
  int64_t resumeOffset_ = -1;
  int64_t lastProgressTime_ = 0;
  std::atomic<bool> abort_{false};
  std::wstring errorText_;
  std::string realUrl_;

  std::unique_ptr<Utils::HeldFile> part_;     // from its opening until it becomes the package
  std::unique_ptr<Utils::HeldFile> package_;  // from a successful Start until taken
  int64_t written_ = 0;                       // bytes in the part file during a transfer
  bool overLength_ = false;                   // the body ran past the probed length
  // A probe of this Start was refused by the proxy (CURLE_LOGIN_DENIED), or
  // for the protocol of the URL or of a redirect (CURLE_UNSUPPORTED_PROTOCOL).
  bool proxyRefused_ = false;
  bool protocolRefused_ = false;
  bool probeSilent_ = false;  // a probe of this Start got no answer in time
  CValidatorHeaders probeAnswer_;
  ServerValidators validators_;  // of the answer that gave the length
  bool endedSilent_ = false;
  Net::Patience patience_;
  std::wstring proxy_;
  // Performs a probe and notes the refusals above, and a silence.
  CURLcode PerformProbe(CCurlEasy& easy);
  CRangeReply reply_;
};
