#pragma once
// The segmented downloader: up to two parallel range requests, each into
// its own part file on its own thread, resumed after failures; then the
// parts are joined and checked against the MD5 the final URL carries. One
// whole-download retry (1005) per downloader.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_part_node.h"
#include "download/downloader.h"
#include "download/package_slot.h"
#include "download/resume_record.h"
#include "download/run_thread.h"
#include "utils/handle.h"
#include "utils/thread.h"

class CMTCurlDownloader : public CDownloader {
 public:
  static constexpr int64_t kPartUnit = 10 * 1024 * 1024;
  static constexpr int kMaxParts = 2;
  // Each part's transfers: a cut body costs 1, another failure 2, and one
  // that got no byte at all within the patience kSilentCost (it waited the
  // whole first-byte bound).
  static constexpr int kRetryBudget = 12;
  static constexpr int kSilentCost = 6;
  static constexpr unsigned kRetryPauseMs = 400;
  static constexpr unsigned kPartStaggerMs = 100;
  // curl's receive buffer of a part transfer: fewer, larger reads and
  // writes than its 16 KiB.
  static constexpr long kReceiveBufferSize = 256 * 1024;
  static constexpr int64_t kMinLength = 256;  // a shorter probed length is no package

  struct PartRange {
    int64_t start;
    int64_t end;  // inclusive
  };
  // The split rule: length / 10 MiB parts, at least one, at most two; each
  // part gets length / count bytes, the last also the remainder.
  static std::vector<PartRange> SplitParts(int64_t fileLength);
  // The Range text of a request for bytes from..to.
  static std::string RangeText(int64_t from, int64_t to);
  // The part file of part index: the save path + "_" + index.
  static std::wstring PartPath(const std::wstring& savePath, int index);
  // The record of the parts kept for a later run, beside them.
  static std::wstring ResumeRecordPath(const std::wstring& partsBase) { return partsBase + L".resume"; }

  // curlReady: libcurl's global initialisation succeeded; without it every
  // attempt fails at once. resumeFolder: where the part files live, named
  // after the package, and stay when the download does not finish, with a
  // record that lets the first attempt of a later run continue them; empty:
  // they live beside the package and last as long as the downloader.
  CMTCurlDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                    bool curlReady = true, const std::wstring& resumeFolder = std::wstring());
  // Stops the running attempt and waits for all its threads; the part files
  // are deleted, or kept for a later run in the resume folder. No event
  // follows. Not from inside the callback.
  ~CMTCurlDownloader() override;

  // Does nothing once destruction has begun (a retry asked for from a
  // worker may race with it).
  void Start() override;
  std::unique_ptr<Utils::HeldFile> TakePackage() override { return package_.Take(); }
  int64_t KnownLength() const override { return std::max<int64_t>(fileLength_, 0); }

 private:
  void Start_Down();
  // The probe: learns the final URL, its digest and the length; curl's
  // result of the request (CURLE_FAILED_INIT without curl or a handle).
  CURLcode getRealDownloadUrl(const std::string& url);
  // The probe learnt a package worth asking for.
  bool learnt() const { return !realUrl_.empty() && fileLength_ >= kMinLength; }
  void downloadThreadFun(DownloadPartNode* node);
  // On the first part's thread once it is complete: the MD5 goes on over
  // what the other parts hold while they arrive.
  void hashAheadFun();
  // On the waiting thread until every part has ended: once the first part
  // is complete, what the others hold is appended to its file as it arrives.
  void joinAheadFun();
  // Hands what the parts after the first hold, from upto on, to take as it
  // arrives (at most slice bytes at a time when slice > 0), moving upto past
  // what was taken; pause(ms) waits for more and is true when the downloader
  // stops. True once every part is taken; false when a part ended short, take
  // failed, the downloader stops, or (leaveTheLastEnd) the last part has ended.
  bool followParts(int64_t& upto, int64_t slice, bool leaveTheLastEnd,
                   const std::function<bool(const char*, size_t)>& take, const std::function<bool(DWORD)>& pause);
  // Waits up to ms for a part to end (partEnded_ is there); true when the
  // downloader stops.
  bool waitPartEnd(DWORD ms);
  // After a failed attempt the first part file holds only its own part again.
  void undoJoinAhead();
  Download::Result downloadExe(DownloadPartNode* node);
  // Splits the package into its parts, runs their threads and ends the
  // attempt; true when the server's file changed since the parts of an
  // earlier run were written (they are gone then, and the attempt must run
  // its parts again from the start).
  bool runParts();
  // True (and ends the attempt) when the parts must start over.
  bool waitForFinishThreadFun(std::vector<std::unique_ptr<Utils::Thread>>& partThreads);
  // The first attempt of a run with a resume folder: keeps the parts of an
  // earlier run when their record describes the package just probed, else
  // throws them away; then records the package for a later run.
  void settleResume(bool mayContinue);
  std::wstring partPath(int index) const { return PartPath(partsBase_, index); }
  // Joins the parts into the package, held for reading.
  std::unique_ptr<Utils::HeldFile> joinParts();
  Utils::HeldFile* holdPart(int index, int64_t partSize);
  // By value: the parts, whose result it may be, are cleared first.
  void failAttempt(Download::Result result);
  // Ends the run for good: the URL or a redirect left http and https.
  void refuseProtocol();
  void clearParts();
  void deletePartFiles();
  void Send(int32_t code, double value, const std::wstring& text);
  // Send, for the reports made at the edge.
  InstallEventCallback sender();
  static size_t writeFun(char* data, size_t size, size_t count, void* node);
  static int progressFun(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::vector<std::unique_ptr<DownloadPartNode>> parts_;
  InstallEventCallback callback_;
  std::wstring savePath_;
  std::wstring url_;
  bool curlReady_;
  std::string realUrl_;
  int64_t fileLength_ = -1;
  std::string urlMd5_;
  ServerValidators validators_;  // the probe's answer
  // The parts' paths without their "_" + index: the save path, or the
  // package's name in the resume folder.
  std::wstring partsBase_;
  std::wstring resumeRecord_;  // empty without a resume folder
  bool attempted_ = false;
  // The progress gate: both part threads pass through it.
  std::mutex progressMutex_;
  double lastPercent_ = 0.0;  // 0.0: no progress reported in this attempt
  int64_t lastProgressTime_ = 0;
  bool retried_ = false;
  // The part files, held from their creation across attempts until they
  // become the package or are deleted.
  std::unique_ptr<Utils::HeldFile> partFiles_[kMaxParts];
  // The package's MD5 taken as its bytes are written (the first part's as
  // they arrive, the others' at the join), so that the check after the join
  // need not take it of the whole file again; null when the check does not
  // use it.
  std::unique_ptr<Utils::Md5Hasher> md5_;
  int64_t md5Upto_ = 0;  // the package's bytes in md5_
  // The package's bytes in the first part file; 0 until the join begins.
  int64_t joinedUpto_ = 0;
  static constexpr unsigned kFollowPauseMs = 5;
  static constexpr int64_t kHashAheadSlice = 1024 * 1024;
  CPackageSlot package_;
  std::mutex startMutex_;  // orders Start against the destructor's stop
  std::atomic<bool> abort_{false};
  Utils::UniqueHandle stopEvent_;  // wakes pauses at destruction
  Utils::UniqueHandle partEnded_;  // set by each part thread as it ends
  CRunThread thread_;
};
