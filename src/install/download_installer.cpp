// The package check's header brings winsock2.h, which must come before
// windows.h.
#include <winsock2.h>

#include "install/download_installer.h"

#include <windows.h>

#include <vector>

#include "analytics/report/report.h"
#include "install/paths.h"
#include "utils/folders.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/product_identity.h"

using namespace InstallEventCode;

CDownloadInstaller::CDownloadInstaller(InstallEventCallback callback, const CInstallConfig& config,
                                       InstallEnvironment environment)
    : config_(config), callback_(std::move(callback)), environment_(std::move(environment)) {}

CDownloadInstaller::~CDownloadInstaller() {
  // In the order the workers call each other: a removal may still start the
  // download, and a download may still start the package.
  stopping_ = true;
  uninstaller_.reset();
  std::vector<std::unique_ptr<CDownloader>> downloaders;
  {
    std::lock_guard<std::mutex> lock(downloadersMutex_);
    downloaders.swap(downloaders_);
  }
  for (auto& downloader : downloaders) downloader.reset();
  packageInstaller_.reset();
  // Nothing runs from the run folder any more.
  workFolder_.reset();
}

std::wstring CDownloadInstaller::UninstallerCopyPath(const std::wstring& runFolder) {
  return runFolder.empty() ? std::wstring()
                           : InstallPaths::Join(runFolder, std::wstring(Product::kAppId) + L"_un_asa.exe");
}

WorkFolderStatus CDownloadInstaller::PrepareWorkFolder() {
  if (workTried_) return workStatus_;
  workTried_ = true;
  Utils::CWorkFolder::Made made = environment_.workFolder();
  workStatus_.problem = made.folder ? Utils::WorkFolderProblem::kNone : made.problem;
  workStatus_.where = made.where;
  if (made.folder) {
    workFolder_ = std::move(made.folder);
    workStatus_.folder = workFolder_->Path();
  } else {
    // Tried once: a problem with the protected place does not mend itself
    // within a run, and a second try would remove what the first left.
    DEBUG_LOG_LINE(L"work folder refused: %s: %s", made.where.c_str(), Utils::WorkFolderProblemName(made.problem));
  }
  return workStatus_;
}

bool CDownloadInstaller::InRunFolder(const Utils::HeldFile& program) const {
  if (workFolder_ && workFolder_->Contains(program.Handle())) return true;
  DEBUG_LOG_LINE(L"%s is not in the run folder: not started", program.Path().c_str());
  return false;
}

void CDownloadInstaller::Start() {
  const WorkFolderStatus work = PrepareWorkFolder();
  if (work.problem != Utils::WorkFolderProblem::kNone) {
    callback_(DL_CODE_NOTICE, 0, Utils::WorkFolderProblemText(work.problem));
    callback_(DL_CODE_FAIL, kWorkFolderRefused, L"workfolder");
    return;
  }
  packagePath_ = InstallPaths::Join(work.folder, std::wstring(L"__Package_") + Product::kAppId + L".exe");
  DEBUG_LOG(L"DL_TYPE=%d\r\n", config_.DownloadType);

  if (configured_ == SIZE_MAX) {
    // The choice of downloader reads CurlReady, which a failed start of
    // the transfer library clears.
    SettleTransferLibrary();
    downloadPath_ = packagePath_;
    // What an unfinished download of an earlier run kept for this one, and
    // where this one keeps what it gets for a later run.
    resumeFolder_ = workFolder_->Downloads();
    configuredType_ = config_.DownloadType;
    configured_ = MakeDownloader(configuredType_);
  } else if (configuredType_ == 2) {
    // The system's service runs once per downloader: a new attempt needs a
    // new one, or it would never end.
    configured_ = MakeDownloader(configuredType_);
  }
  if (!packageInstaller_) {
    packageInstaller_ = std::make_unique<CPackageInstaller>(
        [this](int32_t code, double value, const std::wstring& text) { OnInstallEvent(code, value, text); },
        L"\"" + packagePath_ + L"\"");
  }
  packageInstaller_->SetInstallJob(job_, config_.InstCmd);

  if (InstallPaths::FileExists(job_.oldUninstallerPath)) {
    std::wstring copy = UninstallerCopyPath(work.folder);
    std::unique_ptr<Utils::HeldFile> held;
    std::wstring refusal;
    DWORD error = 0;
    // Held from here on: what is judged is what is copied.
    const auto source = Utils::HeldFile::OpenForReading(job_.oldUninstallerPath, &error);
    if (!source) {
      DEBUG_LOG_LINE(L"cannot read the uninstaller %s: %lu", job_.oldUninstallerPath.c_str(), error);
    } else {
      // The registry record is the user's to write: it must not pick any
      // program it likes to run elevated.
      refusal = UninstallerRefusal(*source, job_.oldInstallDir);
      if (!refusal.empty()) {
        DEBUG_LOG_LINE(L"uninstaller not run: %s (installed folder \"%s\"): %s", job_.oldUninstallerPath.c_str(),
                       job_.oldInstallDir.c_str(), refusal.c_str());
      } else {
        DEBUG_LOG_LINE(L"uninstaller %s lies in the installed folder %s", job_.oldUninstallerPath.c_str(),
                       job_.oldInstallDir.c_str());
        if (!copy.empty()) held = CopyUninstaller(*source, copy);
        if (held && !InRunFolder(*held)) held.reset();
      }
    }
    // Whatever lies there is not our copy: the removal fails (5004).
    if (!held) copy.clear();
    uninstaller_.reset();
    removalDecided_ = false;
    uninstaller_ = std::make_unique<CUnInstaller>(
        [this](int32_t code, double value, const std::wstring& text) { OnUninstallEvent(code, value, text); }, copy,
        InstallPaths::ParentFolder(job_.oldUninstallerPath), config_.Publisher(), environment_);
    uninstaller_->Start(std::move(held), refusal);
    return;
  }
  StartDownload(configured_);
}

std::wstring CDownloadInstaller::UninstallerRefusal(const Utils::HeldFile& uninstaller,
                                                    const std::wstring& installedDir) {
  if (installedDir.empty()) return L"卸载程序未运行：没有记录安装目录";
  if (!uninstaller.IsInsideFolder(installedDir)) return L"卸载程序未运行：卸载程序不在安装目录中";
  return std::wstring();
}

std::unique_ptr<Utils::HeldFile> CDownloadInstaller::CopyUninstaller(const Utils::HeldFile& source,
                                                                     const std::wstring& copyPath) {
  DWORD error = 0;
  // Truncate removes a stale copy first and fails when it cannot (planted
  // read-only, held open by someone): a copy left by anyone must never run
  // in place of this one.
  auto copy = Utils::HeldFile::OpenForWriting(copyPath, Utils::HeldFile::Create::kTruncate, &error);
  if (!copy) {
    DEBUG_LOG_LINE(L"cannot replace the uninstaller copy %s: %lu", copyPath.c_str(), error);
    return nullptr;
  }
  if (!copy->AppendFrom(source)) {
    DEBUG_LOG_LINE(L"cannot copy the uninstaller to %s: %lu", copyPath.c_str(), ::GetLastError());
    return nullptr;
  }
  // Starting it needs a read hold, which lets go for a moment: the bytes
  // are compared again after it.
  const std::string expected = source.Md5();
  copy = Utils::HeldFile::ReopenForReading(std::move(copy), &error);
  if (!copy || expected.empty() || copy->Md5() != expected) return nullptr;
  return copy;
}

size_t CDownloadInstaller::MakeDownloader(int32_t type, bool fallback, int64_t expectedLength) {
  std::lock_guard<std::mutex> lock(downloadersMutex_);
  const size_t index = downloaders_.size();
  if (!config_.OfflinePackage.empty()) {
    // A package given on this machine takes the place of every downloader.
    downloaders_.push_back(CreateOfflinePackage(
        [this, index, type](int32_t code, double value, const std::wstring& text) {
          OnDownloadEvent(index, type, code, value, text);
        },
        config_.OfflinePackage, downloadPath_, config_.OfflinePackageSha256, config_.Publisher()));
    return index;
  }
  downloaders_.push_back(CreateDownloader(
      type,
      [this, index, type](int32_t code, double value, const std::wstring& text) {
        OnDownloadEvent(index, type, code, value, text);
      },
      job_.url, downloadPath_,
      DownloadSettings{config_.CurlReady, &ReportSizeQueryFailed, config_.Publisher(), fallback, expectedLength,
                       Net::Patience{}, resumeFolder_, config_.Proxy}));
  return index;
}

CDownloader* CDownloadInstaller::Downloader(size_t index) {
  std::lock_guard<std::mutex> lock(downloadersMutex_);
  return index < downloaders_.size() ? downloaders_[index].get() : nullptr;
}

void CDownloadInstaller::StartDownload(size_t index) {
  CDownloader* downloader = Downloader(index);
  if (!downloader) return;
  fallingBack_ = false;
  ++downloadRuns_;
  downloader->Start();
}

bool CDownloadInstaller::FallBack(size_t failedIndex, int32_t failedType, double code) {
  const int32_t next = FallbackDownloadType(failedType, code);
  if (!config_.DownloadFallback || next == 0 || stopping_) return false;
  // A package given on this machine that failed is never replaced by a download.
  if (!config_.OfflinePackage.empty()) return false;
  const CDownloader* failed = Downloader(failedIndex);
  if (!failed || failed->PackageRefused()) return false;
  DeletePackage();
  DEBUG_LOG(L"DL_CODE_FAIL\r\n");
  DEBUG_LOG(L"DL_FALLBACK %d -> %d\r\n", failedType, next);
  const bool segmented = failedType == 3;
  // Analytics hears of the switch through the notice, with the failed
  // downloader's code.
  callback_(DL_CODE_NOTICE, code,
            segmented ? L"mtcurl下载失败，改用curl下载" : L"curl下载失败，改用URLDownloadToFile下载");
  const size_t index = MakeDownloader(next, true, failed->KnownLength());
  CDownloader* downloader = Downloader(index);
  if (!downloader) return false;
  ++downloadRuns_;
  fallingBack_ = true;
  downloader->Start();
  return true;
}

void CDownloadInstaller::DeletePackage() {
  if (downloadPath_.empty()) return;
  DiscardPackageFile(downloadPath_);
}

void CDownloadInstaller::OnDownloadEvent(size_t index, int32_t type, int32_t code, double value,
                                         const std::wstring& text) {
  // A failure that another downloader may still mend is not the window's.
  if (code == DL_CODE_FAIL && FallBack(index, type, value)) return;
  if (code == DL_CODE_FAIL) {
    const CDownloader* failed = Downloader(index);
    packageRefused_ = failed && failed->PackageRefused();
  }
  // The window started one attempt and heard its start already.
  const bool heard = code == DL_CODE_START && fallingBack_.exchange(false);
  if (!heard) callback_(code, value, text);
  switch (code) {
    case DL_CODE_START:
      Utils::CreateDirectories(job_.installDir);
      DEBUG_LOG(L"DL_CODE_START\r\n");
      break;
    case DL_CODE_PROGRESS:
      DEBUG_LOG(L"DL_CODE_PROGRESS\r\n");
      break;
    case DOWNLOAD_SUCCESS:
      DEBUG_LOG(L"DOWNLOAD_SUCCESS\r\n");
      if (packageInstaller_) {
        // The deletion at the verdict fails while the package still runs;
        // it is done again once the package has ended.
        const uint64_t run = downloadRuns_;
        CDownloader* downloader = Downloader(index);
        std::unique_ptr<Utils::HeldFile> package = downloader ? downloader->TakePackage() : nullptr;
        // Only from the protected run folder: what lies anywhere else, a
        // process of the user could have put beside it.
        if (package && !InRunFolder(*package)) package.reset();
        packageInstaller_->Start(std::move(package), [this, run] {
          if (run == downloadRuns_) DeletePackage();
        });
      }
      DEBUG_LOG(L"DL_CODE_SUCCESS\r\n");
      break;
    case DL_CODE_FAIL:
      DeletePackage();
      DEBUG_LOG(L"DL_CODE_FAIL\r\n");
      break;
    case DL_CODE_RETRY:
      DEBUG_LOG(L"DL_CODE_RETRY\r\n");
      StartDownload(index);
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnUninstallEvent(int32_t code, double value, const std::wstring& text) {
  callback_(code, value, text);
  switch (code) {
    case UNIST_CODE_START:
      DEBUG_LOG(L"UNIST_CODE_START\r\n");
      break;
    case UNIST_CODE_PROGRESS:
      DEBUG_LOG(L"UNIST_CODE_PROGRESS\r\n");
      break;
    case UNIST_CODE_SUCCESS:
      DEBUG_LOG(L"UNIST_CODE_SUCCESS\r\n");
      // Only the first verdict of a removal decides: once it failed, the
      // window has told the user and gone back, and a second success must
      // not start a second download.
      if (!removalDecided_.exchange(true) && packageInstaller_) StartDownload(configured_);
      break;
    case UNIST_CODE_FAIL:
      DEBUG_LOG(L"UNIST_CODE_FAIL\r\n");
      removalDecided_ = true;
      break;
    case UNIST_CODE_ERROR:
      DEBUG_LOG(L"UNIST_CODE_ERROR\r\n");
      removalDecided_ = true;
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnInstallEvent(int32_t code, double value, const std::wstring& text) {
  callback_(code, value, text);
  switch (code) {
    case IST_CODE_START:
      DEBUG_LOG(L"IST_CODE_START\r\n");
      break;
    case IST_CODE_PROGRESS:
      DEBUG_LOG(L"DL_CODE_SUCCESS\r\n");
      break;
    case INSTALL_SUCCESS:
      DeletePackage();
      // The product is installed: nothing an earlier download left is worth
      // keeping any more.
      if (workFolder_) workFolder_->ForgetDownloads();
      DEBUG_LOG(L"INSTALL_SUCCESS\r\n");
      break;
    case IST_CODE_FAIL:
      DeletePackage();
      DEBUG_LOG(L"IST_CODE_FAIL\r\n");
      break;
    default:
      break;
  }
}
