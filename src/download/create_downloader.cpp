/*
 * Builds the downloader for a download type and chooses the type to try after one fails. Type 2
 * makes a CWinDownloader and type 3 a CMTCurlDownloader; any other value makes a CCurlDownloader.
 * Each gets the publisher policy, patience and proxy from DownloadSettings. A local package is
 * wrapped in a COfflinePackage with the same publisher policy.
 */
#include "download/curl_downloader.h"
#include "download/download_events.h"
#include "download/downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/offline_package.h"
#include "download/package_check.h"
#include "download/win_downloader.h"
#include "net/curl_global.h"

void SettleTransferLibrary() { CCurlGlobal::Settle(); }

// The type after downloadType failed with failureCode. Type 2 gives 0. Type 3 gives 1 and any
// other type gives 2, unless the failure was that downloader's own kNoRoom value; then it gives 0.
int32_t FallbackDownloadType(int32_t downloadType, double failureCode) {
  using Download::Source;
  const Download::Result noRoom = Download::Result::Of(Download::Failure::kNoRoom);
  switch (downloadType) {
    case 2:
      return 0;
    case 3:
      // Only the segmented source's kNoRoom matches here: for example, FailureValue(kSegmented,
      // kNoRoom) gives 0, and every other code gives 1.
      return failureCode == Download::FailureValue(Source::kSegmented, noRoom) ? 0 : 1;
    default:
      return failureCode == Download::FailureValue(Source::kSingle, noRoom) ? 0 : 2;
  }
}

// settings is taken by value, so its proxy, publisher and sizeQueryFailed members can be moved
// out.
std::unique_ptr<CDownloader> CreateDownloader(int32_t downloadType, InstallEventCallback callback,
                                              const std::wstring& url, const std::wstring& savePath,
                                              DownloadSettings settings) {
  std::unique_ptr<CDownloader> downloader;
  switch (downloadType) {
    case 2:
      downloader = std::make_unique<CWinDownloader>(std::move(callback), url, savePath, settings.checkUrlDigest,
                                                    settings.expectedLength);
      break;
    case 3:
      downloader = std::make_unique<CMTCurlDownloader>(std::move(callback), url, savePath, settings.curlReady,
                                                       settings.resumeFolder);
      break;
    default:
      downloader = std::make_unique<CCurlDownloader>(std::move(callback), url, savePath,
                                                     std::move(settings.sizeQueryFailed), settings.resumeFolder);
      break;
  }
  // Done after the switch, so every type gets these three settings alike.
  downloader->SetPublisher(std::move(settings.publisher));
  downloader->SetPatience(settings.patience);
  downloader->SetProxy(std::move(settings.proxy));
  return downloader;
}

std::unique_ptr<CDownloader> CreateOfflinePackage(InstallEventCallback callback, const std::wstring& sourcePath,
                                                  const std::wstring& savePath, const std::string& sha256,
                                                  Utils::PublisherPolicy publisher) {
  auto offline = std::make_unique<COfflinePackage>(std::move(callback), sourcePath, savePath, sha256);
  offline->SetPublisher(std::move(publisher));
  return offline;
}

// DiscardPackage is given an empty held file, so only the path goes to it.
void DiscardPackageFile(const std::wstring& path) {
  std::unique_ptr<Utils::HeldFile> none;
  Download::DiscardPackage(none, path);
}
