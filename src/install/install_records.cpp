/*
 * Reads and writes the product's install records: the InstallPath and UnInstallEp registry values,
 * set.ini in the installed folder, and the analytics ini in the user's data folder. It also picks
 * the default and custom install folders, and at the end opens the start address and starts the
 * product. Every question to the machine goes through env_, so one environment drives folders,
 * rights, time and launching alike.
 */
#include "install/install_records.h"

#include <shlobj.h>

#include <clocale>
#include <cwchar>

#include "install/paths.h"
#include "install/product_start.h"
#include "utils/desktop_user.h"
#include "utils/folders.h"
#include "utils/identity.h"
#include "utils/ini_file.h"
#include "utils/log.h"
#include "utils/messages.h"
#include "utils/product_identity.h"
#include "utils/registry.h"

namespace {

const wchar_t* const kProductFolder = Product::kAppId;
const wchar_t kInstallPathValue[] = L"InstallPath";
const wchar_t kUninstallerValue[] = L"UnInstallEp";
const wchar_t kUninstallerRecordSuffix[] = L"\\uninst.ep";

// Keeps the first failure; logs each.
void Check(bool done, const std::wstring& record, InstallRecords::Written& written) {
  if (done) return;
  // Read before logging, since the log line may change the thread's last error.
  const DWORD error = ::GetLastError();
  DEBUG_LOG_LINE(L"cannot write the record %s: %lu", record.c_str(), error);
  if (written.ok()) {
    // A failure that left no error code is still recorded with one, so the recorded code is never
    // 0.
    written.error = error != 0 ? error : ERROR_WRITE_FAULT;
    written.record = record;
  }
}

// A value the ANSI code page cannot hold (a folder named in another script)
// makes the file UTF-16 first.
bool WriteIni(const wchar_t* section, const wchar_t* key, const std::wstring& value, const std::wstring& file) {
  return Utils::PrepareIniFor(file, value) &&
         ::WritePrivateProfileStringW(section, key, value.c_str(), file.c_str()) != FALSE;
}

// A value of another type than a string is no record of ours.
std::wstring ReadRecordValue(const wchar_t* name) {
  DWORD type = REG_NONE;
  std::wstring value;
  // A missing value, a failed read and a non-string type all answer empty.
  if (!Utils::ReadRegString(name, type, value) || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
  return value;
}

}  // namespace

InstallRecords::InstallRecords(InstallEnvironment environment) : env_(std::move(environment)) {}

std::wstring InstallRecords::SettingsFile(const std::wstring& installedDir) {
  return InstallPaths::Join(installedDir, L"set.ini");
}

InstallRecords::Existing InstallRecords::ReadExisting() const {
  Existing existing;
  existing.installDir = ReadRecordValue(kInstallPathValue);
  existing.uninstallerPath = ReadRecordValue(kUninstallerValue);
  if (existing.uninstallerPath.empty() && !existing.installDir.empty())
    existing.uninstallerPath = existing.installDir + kUninstallerRecordSuffix;
  return existing;
}

InstallRecords::DefaultDir InstallRecords::DefaultInstallDir(const Existing& existing) const {
  DefaultDir result;
  result.userIsAdmin = env_.userIsAdmin();
  result.processIsAdmin = env_.processIsAdmin();
  // The recorded folder is reused only while its uninstaller record file exists; otherwise the
  // default is chosen as on a fresh machine.
  if (!existing.installDir.empty() && InstallPaths::FileExists(existing.uninstallerPath)) {
    result.folder = existing.installDir;
    return result;
  }
  std::wstring base;
  const std::wstring appData = env_.environmentVariable(L"APPDATA");
  // Both rights and a set APPDATA give APPDATA\sorvane\<app id>; otherwise Program Files (x86), or
  // Program Files when the system gives no x86 folder.
  if (result.userIsAdmin && result.processIsAdmin && !appData.empty()) {
    base = InstallPaths::Join(appData, L"sorvane");
  } else {
    base = env_.specialFolder(CSIDL_PROGRAM_FILESX86);
    if (base.empty()) base = env_.specialFolder(CSIDL_PROGRAM_FILES);
  }
  result.folder = InstallPaths::Join(base, kProductFolder);
  return result;
}

bool InstallRecords::IsDefaultInstallDir(const std::wstring& folder, const Existing& existing) const {
  return InstallPaths::SameFolder(DefaultInstallDir(existing).folder, folder);
}

std::wstring InstallRecords::CustomInstallDir(const std::wstring& chosen, const Existing& existing) const {
  const std::wstring defaultFolder = DefaultInstallDir(existing).folder;
  // Choosing the default folder itself keeps it as it is, rather than appending the product folder
  // a second time.
  if (InstallPaths::SameFolder(defaultFolder, chosen)) return defaultFolder;
  return InstallPaths::Join(chosen, kProductFolder);
}

bool InstallRecords::KeepsOldVersion(const std::wstring& target, const std::wstring& installedDir) const {
  if (!InstallPaths::SameFolder(installedDir, target)) return false;
  // IsOverride defaults to "true" when absent; only an exact "false" (read into 20 characters)
  // keeps the old version, and only when the target is the installed folder.
  wchar_t value[20] = {};
  ::GetPrivateProfileStringW(L"Uninstall", L"IsOverride", L"true", value, 20, SettingsFile(target).c_str());
  return std::wcscmp(value, L"false") == 0;
}

InstallRecords::Written InstallRecords::WriteRegistry(const std::wstring& installedDir,
                                                      const std::wstring& reportedUninstallerPath) const {
  Written written;
  Check(Utils::WriteRegString(kInstallPathValue, installedDir), kInstallPathValue, written);
  // An empty reported path falls back to the installed folder's uninst.ep.
  const std::wstring record =
      reportedUninstallerPath.empty() ? installedDir + kUninstallerRecordSuffix : reportedUninstallerPath;
  // A record that names no file would send the next installer after an
  // uninstaller that is not there.
  if (InstallPaths::FileExists(record))
    Check(Utils::WriteRegString(kUninstallerValue, record), kUninstallerValue, written);
  return written;
}

InstallRecords::Written InstallRecords::WriteSettings(const std::wstring& installedDir) const {
  const std::wstring settings = SettingsFile(installedDir);
  const std::wstring installerName = InstallPaths::FileName(env_.executablePath());
  // std::setlocale changes the C library's locale for the whole process, not only for this write.
  std::setlocale(LC_ALL, "en_GB.UTF-8");

  Written written;
  Check(WriteIni(L"Install", L"APPStore", installerName, settings), settings + L" APPStore", written);
  Check(WriteIni(L"Install", L"AppName", kProductFolder, settings), settings + L" AppName", written);
  // A fresh GUID at each call, so rewriting the settings replaces the device ID.
  Check(WriteIni(L"Install", L"DeviceID", Utils::NewGuidString(), settings), settings + L" DeviceID", written);

  const std::wstring dataDir = AnalyticsDataDir();
  const std::wstring analyticsIni = dataDir + L"\\ZTAnalytics.ini";
  {
    // The data folder lies in the user's profile: made as the user, so
    // that a link planted there leads nowhere the user could not write.
    const Utils::CDesktopUserScope user(L"ZeltoData");
    const bool allowed = user.Proceed();
    // The refusal is given an error code so that Check records access denied rather than a stale
    // code.
    if (!allowed) ::SetLastError(ERROR_ACCESS_DENIED);
    if (!allowed || !Utils::CreateDirectories(dataDir)) {
      Check(false, dataDir, written);
      // Without the data folder, neither the analytics ini path nor its UpdateTime is written.
      return written;
    }
  }
  Check(WriteIni(L"Install", L"ZTAnalyticsIni", analyticsIni, settings), settings + L" ZTAnalyticsIni", written);

  const SYSTEMTIME t = env_.localTime();
  wchar_t stamp[64] = {};
  // The year is unpadded and every other field has two digits, so month 3 becomes "03".
  std::swprintf(stamp, 64, L"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // A second desktop-user scope covers writing the analytics ini in the user's profile.
  const Utils::CDesktopUserScope user(L"ZTAnalytics.ini");
  const bool allowed = user.Proceed();
  if (!allowed) ::SetLastError(ERROR_ACCESS_DENIED);
  Check(allowed && WriteIni(L"Init", L"UpdateTime", stamp, analyticsIni), analyticsIni + L" UpdateTime", written);
  return written;
}

std::wstring InstallRecords::AnalyticsDataDir() const {
  std::wstring base = env_.environmentVariable(L"APPDATA");
  // Without APPDATA the shared documents folder is the base; either way the result is
  // base\ZeltoData\<app id>.
  if (base.empty()) base = env_.specialFolder(CSIDL_COMMON_DOCUMENTS);
  return InstallPaths::Join(InstallPaths::Join(base, L"ZeltoData"), kProductFolder);
}

void InstallRecords::LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window,
                                   const Utils::PublisherPolicy& publisher) const {
  // Addresses of five characters or fewer are ignored without a log line.
  if (startUrl.size() > 5) {
    // The address comes from the package's output, which its command line
    // (and so an unelevated caller) may shape: only a web address is opened,
    // and only as the desktop user.
    if (IsWebAddress(startUrl)) {
      env_.openUrl(startUrl);
    } else {
      DEBUG_LOG_LINE(L"start address not opened: not a web address: %s", startUrl.c_str());
    }
  }
  // The product starts only when its executable exists; the start address is handled either way.
  if (InstallPaths::FileExists(productExe)) {
    // Let the window finish painting the finish page before the product
    // takes the foreground.
    Utils::PumpMessages(window);
    StartCheckedProduct(productExe, publisher, env_.startProduct);
  }
}
