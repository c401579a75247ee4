#include "download/mt_curl_downloader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include "download/download_events.h"
#include "download/download_util.h"
#include "download/package_gate.h"
#include "net/proxy_resolver.h"
#include "utils/digest.h"
#include "utils/log.h"
#include "utils/text.h"

using namespace InstallEventCode;
using Download::Failure;
using Download::Result;
using Download::Source;

namespace {

std::wstring CurlText(int code) { return Utils::NarrowToWide(curl_easy_strerror(static_cast<CURLcode>(code)), CP_ACP); }

// Hands the bytes of a held file from offset up to bytes (to its end when
// bytes is negative) to take, a block at a time through block (of
// Utils::kFileBlockSize bytes); false when they cannot all be read.
template <typename Take>
bool ReadHeld(const Utils::HeldFile& file, int64_t offset, int64_t bytes, char* block, const Take& take) {
  while (bytes < 0 || offset < bytes) {
    const size_t want = bytes < 0 ? Utils::kFileBlockSize
                                  : static_cast<size_t>(std::min<int64_t>(bytes - offset, Utils::kFileBlockSize));
    size_t got = 0;
    if (!file.ReadAt(offset, block, want, got)) return false;
    if (got == 0) return bytes < 0;
    take(block, got);
    offset += static_cast<int64_t>(got);
  }
  return true;
}

// A block for ReadHeld, taken once per loop: a fresh large block per read
// costs the system a mapping and its page faults every time.
std::unique_ptr<char[]> NewBlock() { return std::unique_ptr<char[]>(new char[Utils::kFileBlockSize]); }

}  // namespace

std::vector<CMTCurlDownloader::PartRange> CMTCurlDownloader::SplitParts(int64_t fileLength) {
  std::vector<PartRange> ranges;
  if (fileLength <= 0) return ranges;
  const int64_t count = std::clamp<int64_t>(fileLength / kPartUnit, 1, kMaxParts);
  const int64_t partSize = fileLength / count;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t start = i * partSize;
    const int64_t size = i == count - 1 ? fileLength - start : partSize;
    ranges.push_back({start, start + size - 1});
  }
  return ranges;
}

std::string CMTCurlDownloader::RangeText(int64_t from, int64_t to) {
  char text[64];
  std::snprintf(text, sizeof(text), "%lld-%lld", static_cast<long long>(from), static_cast<long long>(to));
  return text;
}

std::wstring CMTCurlDownloader::PartPath(const std::wstring& savePath, int index) {
  return savePath + L"_" + std::to_wstring(index);
}

CMTCurlDownloader::CMTCurlDownloader(InstallEventCallback callback, const std::wstring& url,
                                     const std::wstring& savePath, bool curlReady, const std::wstring& resumeFolder)
    : callback_(std::move(callback)),
      savePath_(savePath),
      url_(url),
      curlReady_(curlReady),
      partsBase_(savePath.empty()       ? std::wstring()
                 : resumeFolder.empty() ? savePath
                                        : Download::InFolder(resumeFolder, savePath)),
      resumeRecord_(partsBase_.empty() || resumeFolder.empty() ? std::wstring() : ResumeRecordPath(partsBase_)),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      partEnded_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  // Without a path it downloads nothing, and has no files of its own.
  if (savePath_.empty()) return;
  // No stale package may survive from an earlier run, nor parts, unless the
  // first attempt may judge them.
  Download::RemoveFile(savePath_);
  if (resumeRecord_.empty()) deletePartFiles();
}

CMTCurlDownloader::~CMTCurlDownloader() {
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    abort_ = true;
  }
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  thread_.Join();
  clearParts();
  package_.Take();
  if (resumeRecord_.empty()) {
    deletePartFiles();
  } else {
    // What this run got stays for the next one.
    for (auto& held : partFiles_) held.reset();
  }
}

void CMTCurlDownloader::Start() {
  std::lock_guard<std::mutex> lock(startMutex_);
  if (abort_) return;
  // A package nobody took is let go before a new run replaces it.
  package_.Take();
  thread_.Run([this] { Start_Down(); });
}

void CMTCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
  // A downloader being destroyed reports nothing more.
  if (!abort_ && callback_) callback_(code, value, text);
}

InstallEventCallback CMTCurlDownloader::sender() {
  return [this](int32_t code, double value, const std::wstring& text) { Send(code, value, text); };
}

void CMTCurlDownloader::deletePartFiles() {
  if (partsBase_.empty()) return;
  for (int i = 0; i < kMaxParts; ++i) {
    partFiles_[i].reset();
    Download::RemoveFile(partPath(i));
  }
}

Utils::HeldFile* CMTCurlDownloader::holdPart(int index, int64_t partSize) {
  std::unique_ptr<Utils::HeldFile>& held = partFiles_[index];
  if (!held) {
    held = Utils::HeldFile::OpenForWriting(partPath(index), Utils::HeldFile::Create::kKeep);
    if (!held) return nullptr;
  }
  const int64_t present = held->Size();
  // More bytes than the part has: not a leftover of this part.
  if ((present < 0 || present > partSize) && !held->Truncate(0)) {
    held.reset();
    return nullptr;
  }
  return held.get();
}

void CMTCurlDownloader::clearParts() { parts_.clear(); }

void CMTCurlDownloader::Start_Down() {
  packageRefused_ = false;
  Send(DL_CODE_START, 1.0, L"");
  DEBUG_LOG_LINE(L"start download");
  // Without a path its parts would land in whatever the current folder is.
  if (savePath_.empty())
    return Download::ReportFailure(Source::kSegmented, Result::Of(Failure::kNoPath), false, sender());
  const std::string url = Download::CurlUrl(url_);

  Download::RemoveFile(savePath_);
  // The first attempt of a run may continue what an earlier run left, once
  // the probe has shown that it is the same package.
  const bool mayContinue = !attempted_ && !resumeRecord_.empty();
  attempted_ = true;
  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    // Without progress in the last attempt nothing of it is worth resuming.
    if (lastPercent_ == 0.0 && !mayContinue) deletePartFiles();
  }

  if (!learnt()) {
    const CURLcode probed = getRealDownloadUrl(url);
    // Another run would be sent to the same place, or refused by the proxy
    // with the same credentials.
    if (probed == CURLE_UNSUPPORTED_PROTOCOL) return refuseProtocol();
    if (probed == CURLE_LOGIN_DENIED)
      return Download::ReportRefusal(Source::kSegmented, Result::Curl(probed), sender());
    if (!learnt()) return Download::ReportFailure(Source::kSegmented, Result::Of(Failure::kNoPackage), false, sender());
  }
  if (!resumeRecord_.empty()) settleResume(mayContinue);
  // Once more at most: after a start over every part begins at 0.
  if (runParts()) runParts();
}

bool CMTCurlDownloader::runParts() {
  const std::vector<PartRange> ranges = SplitParts(fileLength_);
  // Refused before a byte is written: a package that cannot fit would only
  // fill the drive and fail at its end.
  int64_t needed = fileLength_;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const int64_t partSize = ranges[i].end - ranges[i].start + 1;
    const int64_t present = partFiles_[i] ? partFiles_[i]->Size() : Download::FileSize(partPath(static_cast<int>(i)));
    if (present > 0 && present <= partSize) needed -= present;
  }
  if (!Download::HasRoomFor(partsBase_, needed)) {
    DEBUG_LOG_LINE(L"not enough free space for %lld bytes", static_cast<long long>(needed));
    {
      std::lock_guard<std::mutex> lock(progressMutex_);
      lastPercent_ = 0.0;
    }
    Download::ReportRefusal(Source::kSegmented, Result::Of(Failure::kNoRoom), sender());
    return false;
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    auto node = std::make_unique<DownloadPartNode>();
    node->owner = this;
    node->url = realUrl_;
    node->partPath = partPath(static_cast<int>(i));
    const int64_t partSize = ranges[i].end - ranges[i].start + 1;
    Utils::HeldFile* held = holdPart(static_cast<int>(i), partSize);
    const int64_t present = held ? held->Size() : 0;
    node->received = present;
    node->next = ranges[i].start + present;
    node->start = ranges[i].start;
    node->end = ranges[i].end;
    node->handle = std::make_unique<CCurlEasy>();
    node->handle->SetPatience(patience_);
    if (!held) {
      node->result = Result::Of(Failure::kPartFile);
    } else if (node->next > node->end) {
      node->result = Result();
    } else {
      node->file = held;
    }
    parts_.push_back(std::move(node));
  }
  md5_.reset();
  md5Upto_ = 0;
  joinedUpto_ = 0;
  // No thread runs for a part that is not pending.
  for (auto& node : parts_) node->ended = node->result.failure != Failure::kPending;
  if (Download::UsesWrittenDigests(urlMd5_)) {
    md5_ = std::make_unique<Utils::Md5Hasher>();
    const std::unique_ptr<char[]> block = NewBlock();
    for (size_t i = 0; i < parts_.size(); ++i) {
      DownloadPartNode& node = *parts_[i];
      if (node.result.failure == Failure::kPartFile) continue;
      node.sha256 = std::make_unique<Utils::ChunkedSha256>(node.start);
      if (i == 0) node.md5 = md5_.get();
      // What an earlier attempt left in the part, held by us since, is
      // written bytes too.
      const bool read = ReadHeld(*partFiles_[i], 0, node.received, block.get(), [&node](const char* data, size_t size) {
        node.sha256->Update(data, size);
        if (node.md5) node.md5->Update(data, size);
      });
      if (!read) {
        node.sha256.reset();
        node.md5 = nullptr;
      }
    }
  }

  std::vector<std::unique_ptr<Utils::Thread>> partThreads;
  for (auto& node : parts_) {
    if (node->result.failure != Failure::kPending || abort_) continue;
    partThreads.push_back(std::make_unique<Utils::Thread>(
        node.get(), L"ABDEF", [this](void* part) { downloadThreadFun(static_cast<DownloadPartNode*>(part)); }));
    // A part without a thread has ended as it stands (waiting: the attempt fails).
    if (!partThreads.back()->Resume()) node->ended = true;
    Download::WaitStop(stopEvent_.get(), kPartStaggerMs);
  }
  return waitForFinishThreadFun(partThreads);
}

void CMTCurlDownloader::settleResume(bool mayContinue) {
  ResumeRecord now;
  now.url = realUrl_;
  now.md5 = urlMd5_;
  now.length = fileLength_;
  now.validators = validators_;
  for (const PartRange& range : SplitParts(fileLength_)) now.parts.push_back({range.start, range.end});
  if (mayContinue) {
    ResumeRecord kept;
    const bool recorded = ResumeRecord::Load(resumeRecord_, kept);
    std::wstring reason;
    int64_t reused = 0;
    if (!recorded) {
      reason = L"no usable record";
    } else if (!kept.ContinuedBy(now)) {
      reason = L"another package";
    } else {
      for (size_t i = 0; i < now.parts.size() && reason.empty(); ++i) {
        const int64_t size = Download::PlainFileSize(partPath(static_cast<int>(i)));
        if (size == Download::kNotAPlainFile)
          reason = L"a part that is no plain file";
        else if (size > now.parts[i].end - now.parts[i].start + 1)
          reason = L"a part larger than its range";
        else if (size > 0)
          reused += size;
      }
    }
    if (reason.empty()) {
      if (reused > 0)
        DEBUG_LOG_LINE(L"resuming %lld bytes of the package from an earlier run", static_cast<long long>(reused));
    } else {
      bool any = false;
      for (int i = 0; i < kMaxParts; ++i) any = any || Download::FileExists(partPath(i));
      if (any) DEBUG_LOG_LINE(L"the parts of an earlier run are thrown away: %s", reason.c_str());
      deletePartFiles();
    }
    for (int i = 0; i < kMaxParts; ++i) {
      if (Download::PlainFileSize(partPath(i)) != Download::kNotAPlainFile) continue;
      // Something that is no part file holds a part's name and stays: this
      // download keeps its parts beside the package and for this run only.
      DEBUG_LOG_LINE(L"%s is no part file and stays: the parts go beside the package", partPath(i).c_str());
      for (auto& held : partFiles_) held.reset();
      Download::RemoveFile(resumeRecord_);
      partsBase_ = savePath_;
      resumeRecord_.clear();
      deletePartFiles();
      return;
    }
  }
  // Only a package the URL names by its digest can be known again later.
  if (now.md5.size() != 32 || !now.Save(resumeRecord_)) Download::RemoveFile(resumeRecord_);
}

CURLcode CMTCurlDownloader::getRealDownloadUrl(const std::string& url) {
  realUrl_.clear();
  urlMd5_.clear();
  validators_ = ServerValidators();
  fileLength_ = 0;
  if (!curlReady_) return CURLE_FAILED_INIT;
  CCurlEasy easy;
  if (!easy) return CURLE_FAILED_INIT;
  easy.SetPatience(patience_);
  CURL* h = easy.get();

  CCurlHeaders headers;
  headers.Add("Connection: keep-alive");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  CValidatorHeaders answer;
  const CURLcode options = CCurlOptions(h)
                               .Then([&] { return easy.Probe(url.c_str(), &abort_); })
                               .Then([&] { return easy.FollowRedirects(); })
                               .Then([&] { return Net::ApplyProxy(h, url, L"probe", proxy_); })
                               .Set(CURLOPT_HEADERFUNCTION, &CValidatorHeaders::HeaderFun)
                               .Set(CURLOPT_HEADERDATA, &answer)
                               .Result();
  if (options != CURLE_OK) return options;
  const CURLcode performed = easy.Perform();
  if (performed != CURLE_OK) return performed;

  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective) {
    realUrl_ = effective;
    DEBUG_LOG_LINE(L"Download File real url %s",
                   Utils::UrlWithoutCredentials(Utils::NarrowToWide(realUrl_, CP_ACP)).c_str());
    urlMd5_ = Utils::Md5FromUrl(realUrl_);
  }
  curl_off_t length = -1;
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status <= 399) {
    fileLength_ = length;
    validators_ = answer.Validators();
    DEBUG_LOG_LINE(L"Download File Length %lld", static_cast<long long>(fileLength_));
  }
  return CURLE_OK;
}

void CMTCurlDownloader::downloadThreadFun(DownloadPartNode* node) {
  int budget = kRetryBudget;
  Result result = downloadExe(node);
  // A redirect to another protocol is the server's answer, not a hiccup;
  // nor is a file that changed since the part's first bytes.
  while (!result.Ok() && !result.Is(CURLE_UNSUPPORTED_PROTOCOL) && !node->changed && budget > 0 && !abort_) {
    DEBUG_LOG_LINE(L"CurlDownLoader Code=%d", static_cast<int>(Download::FailureValue(Source::kSegmented, result)));
    budget -= result.Is(CURLE_PARTIAL_FILE) ? 1 : node->silent ? kSilentCost : 2;
    if (Download::WaitStop(stopEvent_.get(), kRetryPauseMs) || abort_) break;
    result = downloadExe(node);
  }
  node->file = nullptr;
  node->ended = true;
  if (partEnded_) ::SetEvent(partEnded_.get());
  if (result.Ok() && node->md5) hashAheadFun();
}

bool CMTCurlDownloader::followParts(int64_t& upto, int64_t slice, bool leaveTheLastEnd,
                                    const std::function<bool(const char*, size_t)>& take,
                                    const std::function<bool(DWORD)>& pause) {
  // What a part file holds up to its received count stays as it is: it is
  // held and only appended to.
  const std::unique_ptr<char[]> block = NewBlock();
  for (size_t i = 1; i < parts_.size(); ++i) {
    const DownloadPartNode& node = *parts_[i];
    const std::unique_ptr<Utils::HeldFile> file = partFiles_[i] ? partFiles_[i]->OpenReader() : nullptr;
    if (!file) return false;
    while (upto <= node.end) {
      if (abort_) return false;
      const bool ended = node.ended;  // before the count: nothing arrives after it
      if (ended && leaveTheLastEnd && i + 1 == parts_.size()) return false;
      int64_t have = node.start + node.received;
      if (slice > 0) have = std::min(have, upto + slice);
      if (upto < have) {
        bool taken = true;
        const bool read =
            ReadHeld(*file, upto - node.start, have - node.start, block.get(), [&](const char* data, size_t size) {
              taken = taken && take(data, size);
              if (taken) upto += static_cast<int64_t>(size);
            });
        if (!read || !taken) return false;
      } else if (ended || pause(kFollowPauseMs)) {
        return false;  // the part failed (so does the attempt), or the downloader stops
      }
    }
  }
  return true;
}

void CMTCurlDownloader::hashAheadFun() {
  // The first part is complete and in the MD5: the bytes the other parts
  // already hold follow at once, while they are still arriving, so that
  // little of it is left for after the last byte. Once the last part has
  // ended, the check takes the rest of the MD5 from the held package; a
  // slice at a time, so that the end is seen soon.
  md5Upto_ = parts_.front()->end + 1;
  followParts(
      md5Upto_, kHashAheadSlice, true,
      [this](const char* data, size_t size) {
        md5_->Update(data, size);
        return true;
      },
      [this](DWORD ms) { return Download::WaitStop(stopEvent_.get(), ms); });
}

bool CMTCurlDownloader::waitPartEnd(DWORD ms) {
  HANDLE events[2] = {partEnded_.get(), stopEvent_.get()};
  const DWORD count = stopEvent_ ? 2 : 1;
  return ::WaitForMultipleObjects(count, events, FALSE, ms) == WAIT_OBJECT_0 + 1 || abort_;
}

void CMTCurlDownloader::joinAheadFun() {
  if (parts_.size() < 2 || !partFiles_[0] || !partEnded_) return;
  const DownloadPartNode& first = *parts_.front();
  // Every part has ended or has a thread that ends it and says so.
  while (!first.ended) {
    const bool allEnded = std::all_of(parts_.begin(), parts_.end(),
                                      [](const std::unique_ptr<DownloadPartNode>& node) { return node->ended.load(); });
    if (allEnded || waitPartEnd(INFINITE)) return;
  }
  Utils::HeldFile& joined = *partFiles_[0];
  const int64_t firstSize = first.end + 1;
  if (!first.result.Ok() || joined.Size() != firstSize) return;
  joinedUpto_ = firstSize;
  // A failed append leaves the joined file's length unknown: the join sees
  // that and fails.
  followParts(
      joinedUpto_, 0, false, [&joined](const char* data, size_t size) { return joined.Append(data, size); },
      [this](DWORD ms) { return waitPartEnd(ms); });
}

void CMTCurlDownloader::undoJoinAhead() {
  if (parts_.empty() || !partFiles_[0] || joinedUpto_ == 0) return;
  const int64_t firstSize = parts_.front()->end + 1;
  joinedUpto_ = 0;
  if (partFiles_[0]->Size() == firstSize || partFiles_[0]->Truncate(firstSize)) return;
  // Not its part alone any more: nothing of it is resumed.
  DEBUG_LOG_LINE(L"the part file %s cannot be cut back: %lu", partPath(0).c_str(), ::GetLastError());
  partFiles_[0].reset();
  Download::RemoveFile(partPath(0));
}

Result CMTCurlDownloader::downloadExe(DownloadPartNode* node) {
  const std::string range = RangeText(node->next, node->end);
  // Bytes already in the part were written under the validators the probe
  // saw: the rest comes only if the server still has that file, else it
  // answers the whole body.
  CCurlHeaders headers;
  const std::string ifRange = node->next > node->start ? validators_.IfRange() : std::string();
  if (!ifRange.empty()) headers.Add(("If-Range: " + ifRange).c_str());
  node->reply.Expect(node->next, fileLength_, false, !ifRange.empty());
  CCurlEasy& easy = *node->handle;
  CURL* h = easy.get();
  if (!h) return Result::Curl(CURLE_FAILED_INIT);

  const CURLcode options =
      CCurlOptions(h)
          .Set(CURLOPT_NOSIGNAL, 1L)
          .Then([&] { return easy.Url(node->url.c_str()); })
          .Set(CURLOPT_TIMEOUT, 0L)
          .Then([&] {
            return easy.ReceiveBody(&CMTCurlDownloader::writeFun, node, &CMTCurlDownloader::progressFun, this);
          })
          .Then([&] { return Net::ApplyProxy(h, node->url, L"segment", proxy_); })
          .Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize)
          .Set(CURLOPT_RANGE, range.c_str())
          .Set(CURLOPT_HEADERFUNCTION, &CRangeReply::HeaderFun)
          .Set(CURLOPT_HEADERDATA, &node->reply)
          .Set(CURLOPT_HTTPHEADER, headers.get())
          .Result();
  if (options != CURLE_OK) return Result::Curl(options);

  CURLcode result = easy.Perform();
  node->silent = easy.EndedSilent();
  node->changed = node->reply.Changed();
  if (node->reply.Refused()) {
    result = CURLE_RANGE_ERROR;
  } else if (node->next > node->end) {
    // Every byte of the part arrived; what the server sent past its end
    // (and the write error that cut it off) changes nothing.
    result = CURLE_OK;
  } else if (result == CURLE_OK) {
    // An answer that ended before the part did (a shorter range, a body
    // without a length that stopped early): resume like after a cut.
    result = CURLE_PARTIAL_FILE;
  }
  if (result != CURLE_OK) {
    DEBUG_LOG_LINE(L"error:%d:%s", result, CurlText(result).c_str());
  } else {
    DEBUG_LOG_LINE(L"curl_easy_cleanup");
  }
  easy.Reset();
  if (result == CURLE_OK) node->file = nullptr;
  node->result = Result::Curl(result);
  return node->result;
}

size_t CMTCurlDownloader::writeFun(char* data, size_t size, size_t count, void* part) {
  auto* node = static_cast<DownloadPartNode*>(part);
  if (!node || !node->file || node->owner->abort_) return 0;
  if (!node->reply.Accept()) return 0;
  if (node->next > node->end) return 0;
  const size_t room = static_cast<size_t>(node->end - node->next + 1);
  const size_t written = std::min(size * count, room);
  if (!node->file->Append(data, written)) return 0;
  if (node->sha256) node->sha256->Update(data, written);
  if (node->md5) node->md5->Update(data, written);
  node->next += static_cast<int64_t>(written);
  node->received += static_cast<int64_t>(written);
  return written;
}

int CMTCurlDownloader::progressFun(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* downloader = static_cast<CMTCurlDownloader*>(self);
  if (downloader->abort_) return 1;
  // Both part threads come through here: one lock keeps the once-a-second
  // gate and the percentage consistent, and the 1002 events in order.
  std::lock_guard<std::mutex> lock(downloader->progressMutex_);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now <= downloader->lastProgressTime_) return 0;
  downloader->lastProgressTime_ = now;

  double percent = 0.0;
  if (downloader->fileLength_ >= kMinLength) {
    for (const auto& node : downloader->parts_) {
      const int64_t received = node->received;
      if (received > 0) percent += static_cast<double>(received) * 100.0 / static_cast<double>(downloader->fileLength_);
    }
    if (percent > 100.0) return 0;
  }
  if (percent - downloader->lastPercent_ >= 1.0) {
    downloader->lastPercent_ = percent;
    downloader->Send(DL_CODE_PROGRESS, percent / 100.0, L"");
  }
  return 0;
}

bool CMTCurlDownloader::waitForFinishThreadFun(std::vector<std::unique_ptr<Utils::Thread>>& partThreads) {
  joinAheadFun();
  for (auto& thread : partThreads) thread->Join();
  partThreads.clear();
  if (abort_) {
    clearParts();
    return false;
  }

  for (const auto& node : parts_) {
    if (node->result.Is(CURLE_UNSUPPORTED_PROTOCOL)) {
      clearParts();
      deletePartFiles();
      refuseProtocol();
      return false;
    }
  }
  for (const auto& node : parts_) {
    if (node->changed) {
      // The parts continue a file the server no longer has: all of them go,
      // and the attempt asks for every part from its start.
      DEBUG_LOG_LINE(L"the server's file changed since the parts were written: starting over");
      clearParts();
      deletePartFiles();
      return true;
    }
  }
  for (const auto& node : parts_) {
    if (!node->result.Ok()) {
      undoJoinAhead();
      failAttempt(node->result);
      return false;
    }
  }

  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    lastPercent_ = 0.0;
  }
  std::unique_ptr<Utils::HeldFile> package = joinParts();
  if (!package) {
    md5_.reset();
    // The parts could not be made into the package: nothing of them is
    // trusted any more.
    Download::RemoveFile(savePath_);
    deletePartFiles();
    failAttempt(Result::Of(Failure::kPartFile));
    return false;
  }

  // Over the bytes on disk, under the hold that stays until the package has
  // started: either their digest, or the SHA-256 of each written chunk that
  // went into the MD5 before the hold against that of the bytes held there,
  // and the rest of the MD5 over the held bytes.
  Download::WrittenDigests written;
  if (md5_) {
    for (const auto& node : parts_) {
      for (const Utils::WrittenRange& chunk : node->sha256->Ranges())
        if (chunk.offset < md5Upto_) written.ranges.push_back(chunk);
    }
    written.heldFrom = md5Upto_;
    written.md5 = [this](HANDLE held) {
      if (!Utils::HashHandleFrom(held, md5Upto_, *md5_)) return std::string();
      return md5_->Bytes() == fileLength_ ? md5_->HexDigest() : std::string();
    };
  }
  // The parts are in the package: their files go while it is checked.
  std::thread discarding([this] {
    deletePartFiles();
    if (!resumeRecord_.empty()) Download::RemoveFile(resumeRecord_);
  });
  Download::PackageDemand demand;
  demand.digest = urlMd5_;
  demand.mayFetchAgain = !retried_;
  demand.written = md5_ ? &written : nullptr;
  Download::PackageDecision decision = Download::JudgePackage(std::move(package), savePath_, demand, publisher_);
  discarding.join();
  md5_.reset();
  clearParts();
  switch (decision.outcome) {
    case Download::PackageOutcome::kHandOver:
      DEBUG_LOG_LINE(L"finish recv");
      break;
    case Download::PackageOutcome::kFetchAgain:
      retried_ = true;
      DEBUG_LOG_LINE(L"finish recv, md5 chaek failed retry once.");
      break;
    case Download::PackageOutcome::kDigestRefused:
      DEBUG_LOG_LINE(L"finish recv, md5 chaek failed and retry failed.");
      break;
    default:
      break;
  }
  packageRefused_ = decision.Refused();
  package_.Put(std::move(decision.package));
  Download::ReportPackage(Source::kSegmented, decision, sender());
  return false;
}

std::unique_ptr<Utils::HeldFile> CMTCurlDownloader::joinParts() {
  const int64_t firstSize = parts_.front()->end + 1;
  bool hashed = md5_ && md5_->Ok() && md5_->Bytes() == std::max(md5Upto_, firstSize);
  md5Upto_ = std::max(md5Upto_, firstSize);
  for (auto& node : parts_) {
    node->file = nullptr;
    node->md5 = nullptr;
    hashed = hashed && node->sha256 && node->sha256->Ok() && node->sha256->Bytes() == node->end - node->start + 1;
  }
  // Not every byte was taken as it was written: the check takes the MD5 of
  // the held package instead.
  if (!hashed) md5_.reset();
  std::unique_ptr<Utils::HeldFile> first = std::move(partFiles_[0]);
  if (!first) return nullptr;
  // Most of the other parts was appended while it arrived; the rest follows.
  const int64_t joined = std::max(joinedUpto_, firstSize);
  if (first->Size() != joined) return nullptr;
  for (size_t i = 1; i < parts_.size(); ++i) {
    const DownloadPartNode& node = *parts_[i];
    const Utils::HeldFile* part = partFiles_[i].get();
    if (!part || (joined <= node.end && !first->AppendFrom(*part, std::max<int64_t>(joined - node.start, 0))))
      return nullptr;
    DEBUG_LOG_LINE(L"partPath::%s", node.partPath.c_str());
  }
  // A joined file of another length than the probed one is not the package.
  if (first->Size() != fileLength_) return nullptr;
  if (!first->MoveTo(savePath_)) return nullptr;
  // Starting it needs a read hold, which lets go for a moment: the digest
  // is taken after this.
  return Utils::HeldFile::ReopenForReading(std::move(first));
}

void CMTCurlDownloader::refuseProtocol() {
  // Asking again would be sent to the same place.
  realUrl_.clear();
  fileLength_ = -1;
  packageRefused_ = true;
  Download::ReportRefusal(Source::kSegmented, Result::Curl(CURLE_UNSUPPORTED_PROTOCOL), sender());
}

void CMTCurlDownloader::failAttempt(Result result) {
  clearParts();
  bool progressed;
  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    progressed = lastPercent_ != 0.0;
    if (retried_) lastPercent_ = 0.0;
  }
  if (!progressed) deletePartFiles();
  const bool fetchAgain = !retried_;
  retried_ = true;
  Download::ReportFailure(Source::kSegmented, result, fetchAgain, sender());
}
