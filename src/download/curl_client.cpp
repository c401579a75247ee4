#include "download/curl_client.h"

#include <cstdio>
#include <ctime>
#include <cwchar>

#include "download/download_events.h"
#include "download/download_util.h"
#include "net/curl_easy.h"
#include "net/proxy_resolver.h"
#include "utils/digest.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

std::wstring CurlText(int code) { return Utils::NarrowToWide(curl_easy_strerror(static_cast<CURLcode>(code)), CP_ACP); }

}  // namespace

CurlClient::CurlClient(const std::wstring& url, const std::wstring& savePath, void* owner, ProgressFn progressFn,
                       SizeQueryFailedFn sizeQueryFailed, const std::wstring& resumeFolder)
    : url_(url),
      savePath_(savePath),
      partPath_((resumeFolder.empty() ? savePath : Download::InFolder(resumeFolder, savePath)) + L".part"),
      resumeRecord_(resumeFolder.empty() ? std::wstring() : ResumeRecordPath(partPath_)),
      owner_(owner),
      progressFn_(progressFn),
      sizeQueryFailed_(std::move(sizeQueryFailed)) {}

CurlClient::~CurlClient() {
  abort_ = true;
  package_.reset();
  part_.reset();
  if (resumeRecord_.empty()) Download::RemoveFile(GetFilePath(true));
}

std::wstring CurlClient::GetFilePath(bool part) const { return part ? partPath_ : savePath_; }

Download::Result CurlClient::Start() {
  DEBUG_LOG_LINE(L"start download");
  const std::string url = Download::CurlUrl(url_);
  package_.reset();
  proxyRefused_ = false;
  protocolRefused_ = false;
  probeSilent_ = false;
  endedSilent_ = false;

  if (realUrl_.empty() || totalLength_ < kMinLength) {
    std::unique_ptr<CCurlEasy> head = Head(url);
    realUrl_ = GetRealUrl(head.get());
    totalLength_ = GetDownloadFileLength(head.get());
    validators_ = probeAnswer_.Validators();
  }
  // A server that let the first probe wait out its whole patience is not
  // asked twice more in the same run: each question would wait as long.
  if ((realUrl_.empty() || totalLength_ < kMinLength) && !probeSilent_) {
    realUrl_ = GetRealUrl_Str(url);
    if (!realUrl_.empty()) totalLength_ = GetDownloadFileLength_Str(realUrl_);
    validators_ = probeAnswer_.Validators();
  }

  Download::Result result;
  if (protocolRefused_) {
    // Wherever the chain leads is not a place to fetch a program from; the
    // next run asks again from the start.
    realUrl_.clear();
    totalLength_ = -1;
    result = Download::Result::Curl(CURLE_UNSUPPORTED_PROTOCOL);
  } else if (totalLength_ < kMinLength) {
    result = proxyRefused_ ? Download::Result::Curl(CURLE_LOGIN_DENIED)
                           : Download::Result::Of(Download::Failure::kNoPackage);
    endedSilent_ = probeSilent_;
  } else {
    if (!settled_ && !resumeRecord_.empty()) SettleResume();
    bool startedOver = false;
    result = Transfer(startedOver);
    // The server's file changed since the part's bytes: once more, whole.
    if (startedOver) result = Transfer(startedOver);
  }
  const int code = static_cast<int>(Download::FailureValue(Download::Source::kSingle, result));
  DEBUG_LOG_LINE(L"error:%d:%s", code, CurlText(code).c_str());

  if (result.Ok()) {
    // The part file becomes the package without being let go; only the
    // switch to a read hold, which starting it needs, lets go for a moment,
    // and the owner checks the bytes after that.
    DWORD error = 0;
    if (!part_->MoveTo(savePath_)) {
      error = ::GetLastError();
    } else {
      package_ = Utils::HeldFile::ReopenForReading(std::move(part_), &error);
    }
    part_.reset();
    if (!package_) {
      DEBUG_LOG_LINE(L"the package cannot be held: %lu", error);
      result = Download::Result::Curl(CURLE_WRITE_ERROR);
    }
    // The part is the package now: nothing is left to continue.
    if (!resumeRecord_.empty()) Download::RemoveFile(resumeRecord_);
  }
  DEBUG_LOG_LINE(L"end download");
  return result;
}

void CurlClient::DropPart() {
  part_.reset();
  Download::RemoveFile(GetFilePath(true));
}

void CurlClient::SettleResume() {
  settled_ = true;
  ResumeRecord now;
  now.url = realUrl_;
  now.md5 = Utils::Md5FromUrl(realUrl_);
  now.length = totalLength_;
  now.validators = validators_;
  now.parts.push_back({0, totalLength_ - 1});
  ResumeRecord kept;
  const int64_t size = Download::PlainFileSize(GetFilePath(true));
  std::wstring reason;
  if (!ResumeRecord::Load(resumeRecord_, kept)) {
    reason = L"no usable record";
  } else if (!kept.ContinuedBy(now)) {
    reason = L"another package";
  } else if (size == Download::kNotAPlainFile) {
    reason = L"a part that is no plain file";
  } else if (size > totalLength_) {
    reason = L"a part larger than the package";
  }
  if (!reason.empty()) {
    if (size != -1) DEBUG_LOG_LINE(L"the part of an earlier run is thrown away: %s", reason.c_str());
    DropPart();
    if (Download::PlainFileSize(GetFilePath(true)) == Download::kNotAPlainFile) {
      // Something that is no part file holds the part's name and stays:
      // this download keeps its part beside the package, for this run only.
      DEBUG_LOG_LINE(L"%s is no part file and stays: the part goes beside the package", GetFilePath(true).c_str());
      Download::RemoveFile(resumeRecord_);
      partPath_ = savePath_ + L".part";
      resumeRecord_.clear();
      DropPart();
      return;
    }
  } else if (size > 0) {
    DEBUG_LOG_LINE(L"resuming %lld bytes of the package from an earlier run", static_cast<long long>(size));
  }
  // Only a package the URL names by its digest can be known again later.
  if (now.md5.size() != 32 || !now.Save(resumeRecord_)) Download::RemoveFile(resumeRecord_);
}

bool CurlClient::StartOver() {
  DEBUG_LOG_LINE(L"the server's file changed since the part was written: starting over");
  if (part_ && part_->Truncate(0)) return true;
  DropPart();
  return false;
}

Download::Result CurlClient::Transfer(bool& startedOver) {
  using Download::Failure;
  using Download::Result;
  startedOver = false;
  const std::wstring partPath = GetFilePath(true);
  const int64_t present = part_ ? part_->Size() : Download::FileSize(partPath);
  const int64_t kept = present >= 0 && present <= totalLength_ ? present : 0;
  // Refused before a byte is written: a package that cannot fit would only
  // fill the drive and fail at its end.
  if (!Download::HasRoomFor(savePath_, totalLength_ - kept)) {
    DEBUG_LOG_LINE(L"not enough free space for %lld bytes", static_cast<long long>(totalLength_ - kept));
    return Result::Of(Failure::kNoRoom);
  }

  CCurlEasy easy;
  if (!easy) return Result::Of(Failure::kNoHandle);
  easy.SetPatience(patience_);
  if (!part_) {
    DWORD error = 0;
    part_ = Utils::HeldFile::OpenForWriting(partPath, Utils::HeldFile::Create::kKeep, &error);
    if (!part_) {
      errorText_ = Download::SystemErrorText(error);
      return Result::Of(Failure::kPartFile);
    }
  }
  CURL* h = easy.get();
  handle_ = h;

  CCurlHeaders headers;
  headers.Add("Connection: keep-alive");
  CCurlOptions options(h);
  options.Set(CURLOPT_HTTPHEADER, headers.get())
      .Set(CURLOPT_TCP_KEEPALIVE, 1L)
      .Set(CURLOPT_TCP_KEEPIDLE, 10L)
      .Set(CURLOPT_TCP_KEEPINTVL, 10L)
      .Set(CURLOPT_TIMEOUT, 0L)
      .Then([&] { return easy.Url(realUrl_.c_str()); })
      // The same offer as always, but curl now decodes what it invites.
      .Set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate")
      .Then([&] { return easy.ReceiveBody(&CurlClient::WriteFun, this, &CurlClient::ProgressCallback, this); })
      .Then([&] { return Net::ApplyProxy(h, realUrl_, L"download", proxy_); })
      .Set(CURLOPT_HEADERFUNCTION, &CRangeReply::HeaderFun)
      .Set(CURLOPT_HEADERDATA, &reply_);

  resumeOffset_ = part_->Size();
  if (resumeOffset_ < 0 || resumeOffset_ > totalLength_) {
    // Longer than the package: not a leftover of this download.
    if (!part_->Truncate(0)) {
      errorText_ = Download::SystemErrorText(::GetLastError());
      handle_ = nullptr;
      return Result::Of(Failure::kPartFile);
    }
    resumeOffset_ = 0;
  }
  if (resumeOffset_ > 0) options.Set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeOffset_));
  // Bytes already in the part were written under the validators the probe
  // saw: the rest comes only if the server still has that file, else it
  // answers the whole body, which the part then starts over with.
  const std::string ifRange = resumeOffset_ > 0 ? validators_.IfRange() : std::string();
  if (!ifRange.empty()) headers.Add(("If-Range: " + ifRange).c_str());
  reply_.Expect(resumeOffset_ > 0 ? resumeOffset_ : 0, totalLength_, true, !ifRange.empty());

  CURLcode result = options.Result();
  written_ = resumeOffset_;
  overLength_ = false;
  // What the part holds already shows at once, not only once new bytes flow.
  if (result == CURLE_OK && resumeOffset_ > 0 && progressFn_)
    progressFn_(owner_, 0.0, 1.0, static_cast<double>(resumeOffset_) * 100.0 / static_cast<double>(totalLength_));
  if (result == CURLE_OK && resumeOffset_ != totalLength_) {
    result = easy.Perform();
    endedSilent_ = easy.EndedSilent();
  }
  if (reply_.Refused()) result = CURLE_RANGE_ERROR;
  handle_ = nullptr;
  if (reply_.Changed()) {
    startedOver = StartOver();
    return Result::Curl(CURLE_RANGE_ERROR);
  }

  if (overLength_) {
    // The answer is not the package the probe described: nothing of it
    // stays, and no byte beyond the probed length was ever written.
    DEBUG_LOG_LINE(L"body longer than the probed %lld bytes", static_cast<long long>(totalLength_));
    DropPart();
    return Result::Curl(CURLE_WRITE_ERROR);
  }
  // Only a part file of exactly the probed length is the package: a body
  // cut short without notice stays for a resume.
  if (result == CURLE_OK && part_->Size() != totalLength_) result = CURLE_PARTIAL_FILE;
  return Result::Curl(result);
}

size_t CurlClient::WriteFun(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlClient*>(self);
  if (!client->part_ || !client->reply_.Accept()) return 0;
  const size_t bytes = size * count;
  // Nothing past the probed length is written: a body that does not end
  // must not fill the drive.
  const int64_t room = client->totalLength_ - client->written_;
  if (static_cast<int64_t>(bytes) > room) {
    client->overLength_ = true;
    return 0;
  }
  if (!client->part_->Append(data, bytes)) return 0;
  client->written_ += static_cast<int64_t>(bytes);
  return bytes;
}

int CurlClient::ProgressCallback(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* client = static_cast<CurlClient*>(self);
  if (client->abort_) return 1;
  const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
  if (seconds <= client->lastProgressTime_) return 0;
  client->lastProgressTime_ = seconds;

  curl_off_t speedBytes = 0;
  if (client->handle_) curl_easy_getinfo(client->handle_, CURLINFO_SPEED_DOWNLOAD_T, &speedBytes);
  const double speed = static_cast<double>(speedBytes);

  double percent = 0.0;
  if (client->totalLength_ > kMinLength) {
    percent = static_cast<double>(now + client->resumeOffset_) / static_cast<double>(client->totalLength_) * 100.0;
  } else {
    if (now <= 0 || total <= 0) return 0;
    percent = static_cast<double>(now) * 100.0 / static_cast<double>(total);
  }
  if (percent == 0.0) return 0;
  if (client->progressFn_) client->progressFn_(client->owner_, speed, 0.0, percent);
  if (total != 0) {
    DEBUG_LOG(L" %dM %dM   progress:%f%%  speed:%f \n", static_cast<int>(now / Download::kMiB),
              static_cast<int>(total / Download::kMiB), static_cast<double>(static_cast<float>(percent)),
              static_cast<double>(static_cast<float>(speed / 1024.0)));
  }
  return 0;
}

CCurlOptions CurlClient::ProbeOptions(CCurlEasy& easy, const std::string& url) {
  easy.SetPatience(patience_);
  CCurlOptions options(easy.get());
  options.Then([&] { return easy.Probe(url.c_str(), &abort_); })
      .Then([&] { return Net::ApplyProxy(easy.get(), url, L"probe", proxy_); })
      .Set(CURLOPT_HEADERFUNCTION, &CValidatorHeaders::HeaderFun)
      .Set(CURLOPT_HEADERDATA, &probeAnswer_);
  return options;
}

std::unique_ptr<CCurlEasy> CurlClient::Head(const std::string& url) {
  auto easy = std::make_unique<CCurlEasy>();
  if (!*easy) {
    DEBUG_LOG_LINE(L"error:%d:%s", 0, CurlText(0).c_str());
    return nullptr;
  }
  int code = ProbeOptions(*easy, url).Then([&] { return easy->FollowRedirects(); }).Result();
  if (code == CURLE_OK) {
    code = PerformProbe(*easy);
    if (code != CURLE_OK) DEBUG_LOG(L"error:%d:%s", code, CurlText(code).c_str());
  }
  DEBUG_LOG_LINE(L"error:%d:%s", code, CurlText(code).c_str());
  return easy;
}

std::string CurlClient::GetRealUrl(CCurlEasy* handle) {
  if (!handle || !*handle) return "";
  char* effective = nullptr;
  if (curl_easy_getinfo(handle->get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return "";
  return effective;
}

int64_t CurlClient::GetDownloadFileLength(CCurlEasy* handle) {
  const bool usable = handle && *handle;
  curl_off_t length = -1;
  const CURLcode code =
      usable ? curl_easy_getinfo(handle->get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) : CURLE_FAILED_INIT;
  DEBUG_LOG_LINE(L"error:%d:%s", static_cast<int>(code), CurlText(code).c_str());
  long status = 0;
  if (usable && curl_easy_getinfo(handle->get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
      status <= 399)
    return length;
  ReportSizeFailure(status);
  return -1;
}

int64_t CurlClient::GetDownloadFileLength_Str(const std::string& url) {
  int64_t length = -1;
  int code = CURLE_OK;
  CCurlEasy easy;
  if (easy) {
    code = ProbeOptions(easy, url).Set(CURLOPT_HEADER, 1L).Result();
    if (code == CURLE_OK) {
      PerformProbe(easy);
      curl_off_t probed = -1;
      curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &probed);
      length = probed;
      long status = 0;
      code = curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      // Unlike the check after the first probe, 400 passes here.
      if (code != CURLE_OK || status < 200 || status > 400) ReportSizeFailure(status);
    }
  }
  DEBUG_LOG_LINE(L"error:%d:%s", code, CurlText(code).c_str());
  return length;
}

std::string CurlClient::GetRealUrl_Str(const std::string& url) {
  CCurlEasy easy;
  if (!easy) return url;
  int code = ProbeOptions(easy, url).Then([&] { return easy.FollowRedirects(); }).Result();
  if (code != CURLE_OK) return url;
  code = PerformProbe(easy);
  if (code != CURLE_OK) {
    DEBUG_LOG(L"error:%d:%s", code, CurlText(code).c_str());
    return url;
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective || !*effective)
    return url;
  return effective;
}

CURLcode CurlClient::PerformProbe(CCurlEasy& easy) {
  const CURLcode code = easy.Perform();
  if (code == CURLE_LOGIN_DENIED) proxyRefused_ = true;
  if (code == CURLE_UNSUPPORTED_PROTOCOL) protocolRefused_ = true;
  if (easy.EndedSilent()) probeSilent_ = true;
  return code;
}

void CurlClient::ReportSizeFailure(long status) {
  if (abort_) return;  // a probe stopped by its owner says nothing about the server
  if (sizeQueryFailed_) sizeQueryFailed_(status);
}
