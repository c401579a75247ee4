#include "download/curl_downloader.h"

#include "download/download_util.h"
#include "download/package_check.h"
#include "net/proxy_resolver.h"
#include "utils/digest.h"
#include "utils/held_file.h"
#include "utils/log.h"

using namespace InstallEventCode;

namespace {
const wchar_t kLibCurl[] = L"LibCurl";
const wchar_t kNoRoomText[] = L"curl磁盘空间不足";
}  // namespace

CCurlDownloader::CCurlDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                                 CurlClient::SizeQueryFailedFn sizeQueryFailed, const std::wstring& resumeFolder)
    : callback_(std::move(callback)),
      savePath_(savePath),
      url_(url),
      client_(url, savePath, this, &CCurlDownloader::progressHook, std::move(sizeQueryFailed), resumeFolder),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Every downloader starts from nothing, but for what an earlier run kept
  // for a later one: the first probe judges that.
  if (!client_.KeepsPartAcrossRuns()) Download::RemoveFile(client_.GetFilePath(true));
}

CCurlDownloader::~CCurlDownloader() {
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    abort_ = true;
  }
  client_.Abort();
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  thread_.Join();
}

void CCurlDownloader::Start() {
  std::lock_guard<std::mutex> lock(startMutex_);
  if (abort_) return;
  Download::RunStarting(abort_);
  // A package nobody took is let go before a new run replaces it.
  package_.Take();
  thread_.Run([this] { dlThreadFun(); });
}

void CCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
  // A downloader being destroyed reports nothing more.
  if (!abort_ && callback_) callback_(code, value, text);
}

void CCurlDownloader::progressHook(void* self, double speed, double kept, double percent) {
  if ((speed > 0.0 || kept == 1.0) && percent > 0.0 && percent <= 100.0)
    static_cast<CCurlDownloader*>(self)->Send(DL_CODE_PROGRESS, percent / 100.0, L"");
}

void CCurlDownloader::dlThreadFun() {
  packageRefused_ = false;
  Send(DL_CODE_START, 1.0, L"");
  if (savePath_.empty()) {
    Send(DL_CODE_FAIL, 1.0, L"");
    return;
  }

  client_.SetPatience(patience_);
  int budget = kRetryBudget;
  int result = client_.Start();
  while (result != 0) {
    if (abort_) return;
    if (result == CurlClient::kNoRoom) {
      // No retry can make the drive larger.
      Send(DL_CODE_NOTICE, 0.0, kNoRoomText);
      Send(DL_CODE_FAIL, result, kLibCurl);
      return;
    }
    if (result == CURLE_LOGIN_DENIED) {
      // Nor the same credentials acceptable to the proxy.
      Send(DL_CODE_NOTICE, 0.0, Net::kProxyRefusedText);
      Send(DL_CODE_FAIL, result, kLibCurl);
      return;
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      // Nor a server that sends us to another protocol.
      packageRefused_ = true;
      Send(DL_CODE_NOTICE, 0.0, Download::kProtocolRefusedText);
      Send(DL_CODE_FAIL, result, kLibCurl);
      return;
    }
    budget -= result == CURLE_PARTIAL_FILE ? 1 : client_.EndedSilent() ? kSilentCost : 2;
    if (budget <= 0) {
      Send(DL_CODE_FAIL, result, kLibCurl);
      return;
    }
    DEBUG_LOG_LINE(L"CurlDownLoader Code=%d", result);
    if (Download::WaitStop(stopEvent_.get(), kRetryPauseMs) || abort_) return;
    result = client_.Start();
  }

  // The digest is taken over the bytes on disk under the hold that stays
  // until the package has started: what was checked is what runs.
  std::unique_ptr<Utils::HeldFile> package = client_.TakePackage();
  const std::string urlMd5 = Utils::Md5FromUrl(client_.RealUrl());
  const Download::PackageVerdict verdict =
      Download::CheckPackage(package ? package->Handle() : INVALID_HANDLE_VALUE, savePath_, urlMd5, publisher_);
  if (verdict.digestNamed) {
    if (!verdict.digestMatches) {
      Download::DiscardPackage(package, savePath_);
      Send(DL_CODE_NOTICE, 0.0, L"curl文件md5校验失败");
      if (retried_) {
        packageRefused_ = true;
        Send(DL_CODE_FAIL, 0.0, kLibCurl);
      } else {
        retried_ = true;
        Send(DL_CODE_RETRY, 0.0, kLibCurl);
      }
      return;
    }
  } else {
    Send(DL_CODE_NOTICE, 0.0, L"curl获取url-md5失败");
  }
  if (Download::PublisherRefusal(
          verdict.signature, savePath_,
          [this](int32_t code, double value, const std::wstring& text) { Send(code, value, text); }) != 0) {
    Download::DiscardPackage(package, savePath_);
    packageRefused_ = true;
    Send(DL_CODE_FAIL, 0.0, kLibCurl);
    return;
  }
  package_.Put(std::move(package));
  Send(DOWNLOAD_SUCCESS, 0.0, kLibCurl);
}
