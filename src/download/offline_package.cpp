// The package check brings winsock2.h, which must come before windows.h.
#include <winsock2.h>

#include "download/offline_package.h"

#include <vector>

#include "download/download_events.h"
#include "download/package_gate.h"
#include "utils/desktop_user.h"
#include "utils/digest.h"
#include "utils/log.h"

using namespace InstallEventCode;

// Only stores its arguments; no work begins until Start runs the copy on thread_.
COfflinePackage::COfflinePackage(InstallEventCallback callback, std::wstring sourcePath, std::wstring savePath,
                                 std::string sha256)
    : callback_(std::move(callback)),
      sourcePath_(std::move(sourcePath)),
      savePath_(std::move(savePath)),
      sha256_(std::move(sha256)) {}

// abort_ is set before the join so the copy loop stops at its next block and Fail and the report's
// sender send nothing further; the join then waits for the copy thread to return.
COfflinePackage::~COfflinePackage() {
  abort_ = true;
  thread_.Join();
}

void COfflinePackage::Start() {
  if (abort_) return;
  // The result of Take is dropped, so a package left from an earlier run is released before a new
  // copy begins.
  package_.Take();
  thread_.Run([this] { copyThreadFun(); });
}

void COfflinePackage::Fail(const std::wstring& notice) {
  if (abort_) return;
  // The notice text comes first, then 1004 with kUnreadable as its value.
  callback_(DL_CODE_NOTICE, 0.0, notice);
  callback_(DL_CODE_FAIL, kUnreadable, Download::EndText(Download::Source::kOffline));
}

void COfflinePackage::copyThreadFun() {
  // Reset on every run; it is set again only once the check has judged the copy.
  packageRefused_ = false;
  if (abort_) return;
  callback_(DL_CODE_START, 1.0, L"");
  DEBUG_LOG_LINE(L"offline package %s", sourcePath_.c_str());

  DWORD error = 0;
  // Held for reading: nobody may write it while it is copied. Opened as the
  // desktop user, whose command line or folder named it: a link the user
  // planted must not make us read a file the user could not.
  std::unique_ptr<Utils::HeldFile> source;
  {
    // The user scope ends with this block, so the copy at the save path is written under the
    // process's own identity. When the scope cannot proceed, the failure is logged as
    // ERROR_ACCESS_DENIED.
    const Utils::CDesktopUserScope user(L"package given");
    if (user.Proceed()) {
      source = Utils::HeldFile::OpenForReading(sourcePath_, &error);
    } else {
      error = ERROR_ACCESS_DENIED;
    }
  }
  if (!source) {
    DEBUG_LOG_LINE(L"offline package %s cannot be opened: %lu", sourcePath_.c_str(), error);
    return Fail(L"离线安装包无法打开");
  }
  // kTruncate: a file already at the save path is overwritten.
  auto copy = Utils::HeldFile::OpenForWriting(savePath_, Utils::HeldFile::Create::kTruncate, &error);
  if (!copy) {
    DEBUG_LOG_LINE(L"offline package cannot be copied to %s: %lu", savePath_.c_str(), error);
    return Fail(L"离线安装包无法复制");
  }
  const int64_t size = source->Size();
  std::vector<char> block(Utils::kFileBlockSize);
  int64_t offset = 0;
  // The loop ends on a read of 0 bytes, not on size, so a file that grows or shrinks while copied
  // is still copied to its end.
  for (;;) {
    if (abort_) return;
    size_t got = 0;
    if (!source->ReadAt(offset, block.data(), block.size(), got)) {
      error = ::GetLastError();
      DEBUG_LOG_LINE(L"offline package %s cannot be read at %lld: %lu", sourcePath_.c_str(),
                     static_cast<long long>(offset), error);
      // Releases the hold and deletes the partial copy, so no half-written package is left at the
      // save path.
      Download::DiscardPackage(copy, savePath_);
      return Fail(L"离线安装包无法读取");
    }
    if (got == 0) break;
    if (!copy->Append(block.data(), got)) {
      error = ::GetLastError();
      DEBUG_LOG_LINE(L"offline package cannot be written to %s: %lu", savePath_.c_str(), error);
      Download::DiscardPackage(copy, savePath_);
      return Fail(L"离线安装包无法复制");
    }
    offset += static_cast<int64_t>(got);
    // For example, 1 MiB copied of a 4 MiB source reports 0.25; an empty source reports no
    // progress.
    if (size > 0) callback_(DL_CODE_PROGRESS, static_cast<double>(offset) / static_cast<double>(size), L"");
  }

  // Starting needs a read hold; the bytes are checked on it, after the
  // moment it let go.
  copy = Utils::HeldFile::ReopenForReading(std::move(copy), &error);
  if (!copy) {
    DEBUG_LOG_LINE(L"offline package copy %s cannot be held: %lu", savePath_.c_str(), error);
    Download::DiscardPackage(copy, savePath_);
    return Fail(L"离线安装包无法复制");
  }
  Download::PackageDemand demand;
  demand.digest = sha256_;
  demand.given = true;
  // given marks the package as supplied on this machine, while digest may be empty when no SHA-256
  // was given.
  Download::PackageDecision decision = Download::JudgePackage(std::move(copy), savePath_, demand, publisher_);
  if (decision.outcome == Download::PackageOutcome::kUnverifiable)
    DEBUG_LOG_LINE(L"offline package refused: no publisher is named and no -packagesha256= given");
  if (decision.outcome == Download::PackageOutcome::kDigestRefused)
    DEBUG_LOG_LINE(L"offline package refused: its SHA-256 is not the one given");
  packageRefused_ = decision.Refused();
  package_.Put(std::move(decision.package));
  Download::ReportPackage(Download::Source::kOffline, decision,
                          [this](int32_t code, double value, const std::wstring& text) {
                            // Events from the report are dropped once destruction has begun.
                            if (!abort_) callback_(code, value, text);
                          });
}
