#include "config/install_config.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "trust/publisher_check.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/os_version.h"
#include "utils/text.h"

#ifndef LUMAVOX_PUBLISHER_NAME
#define LUMAVOX_PUBLISHER_NAME ""
#endif
#ifndef LUMAVOX_PUBLISHER_THUMBPRINTS
#define LUMAVOX_PUBLISHER_THUMBPRINTS ""
#endif

const wchar_t* const CInstallConfig::kDefaultDownloadUrl = L"http://dl.zeltosoft.com/software/206";

namespace {

constexpr int kValueChars = 260;
constexpr wchar_t kSection[] = L"Install";
constexpr int32_t kDefaultDownloadType = 1;
constexpr double kDefaultDownloadScale = 0.7;
constexpr wchar_t kDefaultSuffix[] = L".downloader";

// Product numbers that have a 64-bit package; this installer's is 462.
constexpr int kProductNumber = 462;
constexpr int kProductsWith64BitPackage[] = {267, 385, 257, 335, 318};

std::wstring ReadString(const std::wstring& ini, const wchar_t* key, const wchar_t* fallback) {
  wchar_t buffer[kValueChars] = {};
  ::GetPrivateProfileStringW(kSection, key, fallback, buffer, kValueChars, ini.c_str());
  return buffer;
}

// A list of thumbprints does not fit the usual 260 characters.
std::wstring ReadLongString(const std::wstring& ini, const wchar_t* key) {
  std::wstring buffer(4096, L'\0');
  const DWORD got =
      ::GetPrivateProfileStringW(kSection, key, L"", &buffer[0], static_cast<DWORD>(buffer.size()), ini.c_str());
  buffer.resize(got);
  return buffer;
}

// Standard string-to-double conversion of a download scale. No number prefix
// gives noNumber. What no progress bar can be split by (a number beyond the
// range of a double, infinity, not-a-number, a share below nothing or above
// the whole bar, which would run the bar past its end and then backwards)
// counts as absent: the field's default.
double ParseScale(const std::wstring& text, double noNumber) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const double value = std::wcstod(begin, &end);
  const double scale = end == begin ? noNumber : value;
  if (!std::isfinite(scale) || scale < 0 || scale > 1) {
    DEBUG_LOG_LINE(L"DownloadScale \"%s\" is no share of the progress bar; %.1f taken", text.c_str(),
                   kDefaultDownloadScale);
    return kDefaultDownloadScale;
  }
  return scale;
}

// Leading blanks, optional sign, digits, the rest ignored. Whether the text
// holds a number at all, and whether it fits in 32 bits.
struct IntegerPrefix {
  bool present = false;
  bool fits = false;
  int32_t value = 0;
};

IntegerPrefix ParseInteger(const std::wstring& text) {
  IntegerPrefix result;
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  if (end == begin) return result;
  result.present = true;
  result.fits =
      errno != ERANGE && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  if (result.fits) result.value = static_cast<int32_t>(value);
  return result;
}

// The suffix becomes part of folder and file names that the elevated
// installer writes (the analytics data folder, its INI and log), so it must
// stay one plain name: letters, digits, '.', '_' and '-', without "..".
// Anything else, a separator, a drive, a stream or a parent step, is refused
// for the default.
std::wstring PlainSuffix(const std::wstring& suffix) {
  bool plain = suffix.find(L"..") == std::wstring::npos;
  for (wchar_t c : suffix) {
    plain = plain && ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                      c == L'_' || c == L'-');
  }
  if (plain) return suffix;
  DEBUG_LOG_LINE(L"DlAppNameSuffix \"%s\" is no plain name; \"%s\" taken", suffix.c_str(), kDefaultSuffix);
  return kDefaultSuffix;
}

}  // namespace

CInstallConfig::Environment CInstallConfig::Environment::Current() {
  Environment env;
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  env.exePath = path;
  env.commandLine = ::GetCommandLineW();
  std::wstring family;
  Utils::GetOsVersionName(family, env.osVersionName);
  env.is64BitSystem = Utils::Is64BitSystem();
  env.publisherName = LUMAVOX_PUBLISHER_NAME;
  env.publisherThumbprints = LUMAVOX_PUBLISHER_THUMBPRINTS;
  return env;
}

CInstallConfig::CInstallConfig() : CInstallConfig(Environment::Current()) {}

CInstallConfig::CInstallConfig(const Environment& env) : env_(env) {
  SetDownloadUrl(kDefaultDownloadUrl);
  PublisherName = Utils::NarrowToWide(env_.publisherName, 65001);
  PublisherThumbprints = Utils::ParseThumbprints(Utils::NarrowToWide(env_.publisherThumbprints, 65001));
  ReadFile();
}

void CInstallConfig::SetDownloadUrl(const std::wstring& url) {
  if (url.find(L"${ROUTE}") == std::wstring::npos) {
    DownloadUrl = url;
    return;
  }
  const wchar_t* route = L"download_silent";
  bool has64BitPackage = false;
  for (int product : kProductsWith64BitPackage) has64BitPackage = has64BitPackage || product == kProductNumber;
  if (env_.osVersionName.find(L"XP") != std::wstring::npos) {
    route = L"download_silent_xp";
  } else if (has64BitPackage && env_.is64BitSystem) {
    route = L"download_silent_64";
  }
  DownloadUrl = Utils::ReplaceAll(url, L"${ROUTE}", route);
}

void CInstallConfig::ReadFile() {
  ExeName = ::PathFindFileNameW(env_.exePath.c_str());

  std::wstring folder = env_.exePath;
  const size_t slash = folder.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? L"" : folder.substr(0, slash);
  const std::wstring ini = folder + L"\\ZeltoInstallerConfig.ini";
  if (!::PathFileExistsW(ini.c_str())) return;

  SetDownloadUrl(ReadString(ini, L"DownloadUrl", kDefaultDownloadUrl));

  // The system's profile-integer reading, except that a number that does not
  // fit in 32 bits counts as absent.
  const IntegerPrefix type = ParseInteger(ReadString(ini, L"DownloadType", L""));
  DownloadType =
      (type.present && !type.fits)
          ? kDefaultDownloadType
          : static_cast<int32_t>(::GetPrivateProfileIntW(kSection, L"DownloadType", kDefaultDownloadType, ini.c_str()));

  IsCheckNet = ReadString(ini, L"IsCheckNet", L"true") == L"true";
  IsEnableAppAnalytics = ReadString(ini, L"IsEnableAppAnalytics", L"true") == L"true";
  DlAppNameSuffix = PlainSuffix(ReadString(ini, L"DlAppNameSuffix", kDefaultSuffix));
  DlAppVersion = ReadString(ini, L"m_DlAppVersion", L"");
  DownloadScale = ParseScale(ReadString(ini, L"DownloadScale", L"0.7"), 0.0);
  InstCmd = ReadString(ini, L"InstCmd", L"");
  Proxy = ReadString(ini, L"Proxy", L"");
  DownloadFallback = ReadString(ini, L"DownloadFallback", L"true") == L"true";
  NarrowPublisher(ReadString(ini, L"PublisherName", L""),
                  Utils::ParseThumbprints(ReadLongString(ini, L"PublisherThumbprints")));

  AppId = Product::kAppId;
  AppVersion = Product::kVersion;
}

// The file sits beside the installer, usually in a Downloads folder that
// any process of the user can write, so it may only narrow whom the build
// trusts: a name where the build names none, thumbprints the build lists.
// With no build thumbprints any list narrows the signers to those
// certificates, whose chain the check still requires to end in a root the
// machine trusts.
void CInstallConfig::NarrowPublisher(const std::wstring& name, const std::vector<std::string>& thumbprints) {
  if (!name.empty()) {
    if (PublisherName.empty()) {
      PublisherName = name;
    } else if (name != PublisherName) {
      DEBUG_LOG_LINE(L"PublisherName \"%s\" ignored: the build names \"%s\"", name.c_str(), PublisherName.c_str());
    }
  }
  if (thumbprints.empty()) return;
  if (PublisherThumbprints.empty()) {
    PublisherThumbprints = thumbprints;
    return;
  }
  std::vector<std::string> allowed;
  for (const std::string& print : thumbprints) {
    if (std::find(PublisherThumbprints.begin(), PublisherThumbprints.end(), print) != PublisherThumbprints.end()) {
      allowed.push_back(print);
    } else {
      DEBUG_LOG_LINE(L"PublisherThumbprints entry %s ignored: the build does not list it",
                     Utils::NarrowToWide(print, CP_ACP).c_str());
    }
  }
  // A list the build allows none of leaves the build's list, never an empty one.
  if (!allowed.empty()) PublisherThumbprints = std::move(allowed);
}

void CInstallConfig::ApplySwitches() {
  int argc = 0;
  const Utils::UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(env_.commandLine.c_str(), &argc));
  if (!argv) return;
  std::map<std::wstring, std::wstring> switches;
  for (int i = 0; i < argc; ++i) {
    const std::wstring arg = argv.get()[i];
    const size_t eq = arg.find(L'=');
    if (!arg.empty() && arg[0] == L'-' && eq != std::wstring::npos) {
      switches.emplace(arg.substr(0, eq), arg.substr(eq + 1));  // the first occurrence wins
    } else {
      switches.emplace(arg, L"");
    }
  }

  auto value = [&](const wchar_t* key, std::wstring& out) {
    const auto it = switches.find(key);
    if (it == switches.end()) return false;
    out = it->second;
    return true;
  };
  std::wstring v;
  if (value(L"-downloadurl", v)) SetDownloadUrl(v);
  if (value(L"-downloadtype", v)) {
    const IntegerPrefix type = ParseInteger(v);
    DownloadType = !type.present ? 0 : type.fits ? type.value : kDefaultDownloadType;
  }
  if (value(L"-downloadscale", v)) DownloadScale = ParseScale(v, std::numeric_limits<double>::quiet_NaN());
  if (value(L"-ischecknet", v)) IsCheckNet = v == L"true";
  if (value(L"-isenableappanalytics", v)) IsEnableAppAnalytics = v == L"true";
  if (value(L"-dlappnamesuffix", v)) DlAppNameSuffix = PlainSuffix(v);
  if (value(L"-dlappversion", v)) DlAppVersion = v;
  if (value(L"-instcmd", v)) InstCmd = v;
  if (value(L"-proxy", v)) Proxy = v;
  if (value(L"-downloadfallback", v)) DownloadFallback = v == L"true";
}
