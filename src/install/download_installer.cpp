#include "install/download_installer.h"

#include <windows.h>

#include <vector>

#include "analytics/report/report.h"
#include "config/install_config.h"
#include "install/paths.h"
#include "utils/folders.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/product_identity.h"

using namespace InstallEventCode;

CDownloadInstaller::CDownloadInstaller(InstallEventCallback callback, std::wstring url, std::wstring oldUninstallerPath,
                                       std::wstring installDir, bool desktopShortcut, bool quickLaunchShortcut,
                                       bool userIsAdmin, InstallEnvironment environment)
    : url_(std::move(url)),
      oldUninstallerPath_(std::move(oldUninstallerPath)),
      installDir_(std::move(installDir)),
      desktopShortcut_(desktopShortcut),
      quickLaunchShortcut_(quickLaunchShortcut),
      userIsAdmin_(userIsAdmin),
      callback_(std::move(callback)),
      environment_(std::move(environment)) {}

CDownloadInstaller::~CDownloadInstaller() {
  // In the order the workers call each other: a removal may still start the
  // download, and a download may still start the package.
  uninstaller_.reset();
  downloader_.reset();
  packageInstaller_.reset();
}

void CDownloadInstaller::SetParams(const std::wstring& url, const std::wstring& oldUninstallerPath,
                                   const std::wstring& installDir, bool desktopShortcut, bool quickLaunchShortcut,
                                   bool userIsAdmin, bool processIsAdmin) {
  url_ = url;
  oldUninstallerPath_ = oldUninstallerPath;
  installDir_ = installDir;
  desktopShortcut_ = desktopShortcut;
  quickLaunchShortcut_ = quickLaunchShortcut;
  userIsAdmin_ = userIsAdmin;
  processIsAdmin_ = processIsAdmin;
}

std::wstring CDownloadInstaller::UninstallerCopyPath(const std::wstring& tempDir) {
  return tempDir.empty() ? std::wstring() : InstallPaths::Join(tempDir, std::wstring(Product::kAppId) + L"_un_asa.exe");
}

void CDownloadInstaller::Start() {
  packagePath_ = installDir_ + L"\\__Package_" + Product::kAppId + L".exe";
  DEBUG_LOG(L"DL_TYPE=%d\r\n", g_InstallConfig.DownloadType);

  if (!downloader_) {
    downloadPath_ = packagePath_;
    downloader_ = CreateDownloader(
        g_InstallConfig.DownloadType,
        [this](int32_t code, double value, const std::wstring& text) { OnDownloadEvent(code, value, text); }, url_,
        downloadPath_,
        DownloadSettings{g_InstallConfig.CurlReady, &ReportSizeQueryFailed, g_InstallConfig.Publisher()});
  }
  if (!packageInstaller_) {
    packageInstaller_ = std::make_unique<CPackageInstaller>(
        [this](int32_t code, double value, const std::wstring& text) { OnInstallEvent(code, value, text); },
        L"\"" + packagePath_ + L"\"", installDir_);
  }
  packageInstaller_->SetOptions(installDir_, desktopShortcut_, quickLaunchShortcut_, userIsAdmin_, processIsAdmin_);

  if (InstallPaths::FileExists(oldUninstallerPath_)) {
    std::wstring copy = UninstallerCopyPath(environment_.tempDir());
    std::unique_ptr<Utils::HeldFile> held;
    if (!copy.empty()) {
      held = CopyUninstaller(oldUninstallerPath_, copy);
      // Whatever lies there is not our copy: the removal fails (5004).
      if (!held) copy.clear();
    }
    uninstaller_.reset();
    removalDecided_ = false;
    uninstaller_ = std::make_unique<CUnInstaller>(
        [this](int32_t code, double value, const std::wstring& text) { OnUninstallEvent(code, value, text); }, copy,
        InstallPaths::ParentFolder(oldUninstallerPath_), environment_);
    uninstaller_->Start(std::move(held));
    return;
  }
  StartDownload();
}

std::unique_ptr<Utils::HeldFile> CDownloadInstaller::CopyUninstaller(const std::wstring& from,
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
  auto source = Utils::HeldFile::OpenForReading(from, &error);
  if (!source) {
    DEBUG_LOG_LINE(L"cannot read the uninstaller %s: %lu", from.c_str(), error);
    return nullptr;
  }
  std::vector<char> block(64 * 1024);
  int64_t offset = 0;
  for (;;) {
    size_t got = 0;
    if (!source->ReadAt(offset, block.data(), block.size(), got)) return nullptr;
    if (got == 0) break;
    if (!copy->Append(block.data(), got)) {
      DEBUG_LOG_LINE(L"cannot write the uninstaller copy %s: %lu", copyPath.c_str(), ::GetLastError());
      return nullptr;
    }
    offset += static_cast<int64_t>(got);
  }
  // Starting it needs a read hold, which lets go for a moment: the bytes
  // are compared again after it.
  const std::string expected = source->Md5();
  copy = Utils::HeldFile::ReopenForReading(std::move(copy), &error);
  if (!copy || expected.empty() || copy->Md5() != expected) return nullptr;
  return copy;
}

void CDownloadInstaller::StartDownload() {
  if (!downloader_) return;
  ++downloadRuns_;
  downloader_->Start();
}

void CDownloadInstaller::DeletePackage() {
  if (!downloadPath_.empty()) ::DeleteFileW(downloadPath_.c_str());
}

void CDownloadInstaller::OnDownloadEvent(int32_t code, double value, const std::wstring& text) {
  callback_(code, value, text);
  switch (code) {
    case DL_CODE_START:
      Utils::CreateDirectories(installDir_);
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
        packageInstaller_->Start(downloader_->TakePackage(), [this, run] {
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
      StartDownload();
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
      if (!removalDecided_.exchange(true) && packageInstaller_) StartDownload();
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
