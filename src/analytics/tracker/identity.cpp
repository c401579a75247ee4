#include "analytics/tracker/identity.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "analytics/sdk/properties_node.h"
#include "utils/contained_path.h"
#include "utils/desktop_user.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/text.h"

namespace zelto {
namespace analytics {

namespace {

constexpr char kBase[] = "Base";
constexpr DWORD kValueBytes = 128;
constexpr DWORD kPathChars = 1024;

std::string ReplaceSlashes(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

std::wstring Wide(const std::string& utf8) { return Utils::NarrowToWide(utf8, CP_UTF8); }
std::string Utf8(const std::wstring& text) { return Utils::WideToNarrow(text, CP_UTF8); }

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFolders(const std::string& path) { Utils::CreateDirectories(Wide(path)); }

// Values keep the byte form the system's ANSI calls gave them: the code
// page's bytes, whatever they encode.
std::wstring ReadWide(const std::string& ini, const char* section, const char* key, DWORD size) {
  std::wstring buffer(size, L'\0');
  const DWORD n =
      ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"", &buffer[0], size, Wide(ini).c_str());
  buffer.resize(n);
  return buffer;
}

std::string ReadValue(const std::string& ini, const char* section, const char* key) {
  return Utils::WideToNarrow(ReadWide(ini, section, key, kValueBytes), CP_ACP);
}

void WriteValue(const std::string& ini, const char* section, const char* key, const std::string& value) {
  ::WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Utils::NarrowToWide(value, CP_ACP).c_str(),
                               Wide(ini).c_str());
}

std::string SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE)) return "";
  return Utf8(path);
}

// The settings file may lie in a folder any process of the user can write
// (beside a downloaded installer), and the tracker makes folders and writes
// files where it points, elevated when the installer runs: only a place
// inside the user's own profile is taken.
bool InsideUserProfile(const std::string& path) {
  wchar_t profile[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE)) return false;
  return Utils::IsPathInside(Wide(path), profile);
}

}  // namespace

std::string SettingsFileBesideProgram() {
  wchar_t module[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::string folder = ReplaceSlashes(Utf8(std::wstring(module, n)));
  const size_t slash = folder.rfind('\\');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder + "Set.ini";
}

AnalyticsPaths LocateAnalyticsFiles(const std::string& settingsFile, const std::string& appName,
                                    const OsVersion& version) {
  const std::string& name = appName;
  AnalyticsPaths paths;
  std::string configured;
  if (Exists(settingsFile))
    configured = ReplaceSlashes(Utf8(ReadWide(settingsFile, "Install", "ZTAnalyticsIni", kPathChars)));
  const size_t slash = configured.rfind('\\');
  // A bare file name, a folder without a file name or a relative path
  // (which the INI functions would look for in the Windows folder) names no
  // INI file.
  bool named =
      slash != std::string::npos && slash + 1 < configured.size() && !::PathIsRelativeW(Wide(configured).c_str());
  if (named && !InsideUserProfile(configured)) {
    DEBUG_LOG_LINE(L"ZTAnalyticsIni \"%s\" ignored: outside the user's profile", Wide(configured).c_str());
    named = false;
  }
  // The data folder lies in the user's profile: made as the user, so that a
  // link planted there leads nowhere the user could not write.
  const Utils::CDesktopUserScope user(L"analytics data folder");
  const bool make = user.Proceed();
  if (named) {
    paths.iniPath = configured;
    paths.dataFolder = configured.substr(0, slash + 1);
    if (make && !Exists(paths.dataFolder)) MakeFolders(paths.dataFolder);
  } else {
    const bool windows7OrLater = version.valid && (version.major > 6 || (version.major == 6 && version.minor != 0));
    const std::string base = SpecialFolder(windows7OrLater ? CSIDL_LOCAL_APPDATA : CSIDL_COMMON_DOCUMENTS);
    paths.dataFolder = base + "\\ZTLocal\\";
    if (make && !Exists(paths.dataFolder)) MakeFolders(paths.dataFolder);
    paths.dataFolder += name + "\\";
    if (make && !Exists(paths.dataFolder)) MakeFolders(paths.dataFolder);
    paths.iniPath = paths.dataFolder + name + "_" + "ZTSConfigure.ini";
  }
  paths.logPath = paths.dataFolder + name + "_" + "ZTSLog.txt";
  paths.stagingPath = paths.dataFolder + name + "_" + "ZTSStaging.txt";
  return paths;
}

Identity LoadIdentity(const std::string& iniPath) {
  Identity id;
  bool madeUp = false;
  // Read as the user: a link the user planted must not make us read a file
  // the user could not.
  const Utils::CDesktopUserScope user(L"analytics identity read");
  if (user.Proceed() && Exists(iniPath)) {
    id.distinctId = ReadValue(iniPath, kBase, "DistinctId");
    id.primaryDistinctId = ReadValue(iniPath, kBase, "PrimaryDistinctId");
    if (id.primaryDistinctId.empty()) id.primaryDistinctId = id.distinctId;
    id.userId = ReadValue(iniPath, kBase, "UserId");
    id.vipLevel = static_cast<int>(::GetPrivateProfileIntW(L"Base", L"UserVipLevel", 0, Wide(iniPath).c_str()));
    id.isLogined = ReadValue(iniPath, kBase, "isLogined") == "OK";
    id.url = ReadValue(iniPath, kBase, "URL");
    // The file is the user's to edit: an id the collector could not take
    // falls back to the primary id, or is made anew like a missing one.
    if (!collect::IsValidUtf8(id.primaryDistinctId)) {
      id.primaryDistinctId = collect::IsValidUtf8(id.distinctId) ? id.distinctId : "";
      madeUp = id.primaryDistinctId.empty();
    }
    if (!collect::IsValidUtf8(id.distinctId)) id.distinctId = id.primaryDistinctId;
    if (!collect::IsValidUtf8(id.userId)) id.userId.clear();
  }
  if (id.distinctId.empty()) {
    id.distinctId = NewDistinctId();
    if (madeUp) id.primaryDistinctId = id.distinctId;
    SaveIdentity(iniPath, id);
  }
  return id;
}

void SaveIdentity(const std::string& iniPath, const Identity& id) {
  // The file lies in the user's profile: written as the user, so that a link
  // planted there leads nowhere the user could not write.
  const Utils::CDesktopUserScope user(L"analytics identity");
  if (!user.Proceed()) return;
  WriteValue(iniPath, kBase, "isLogined", id.isLogined ? "OK" : "NG");
  WriteValue(iniPath, kBase, "UserId", id.userId);
  WriteValue(iniPath, kBase, "DistinctId", id.distinctId);
  WriteValue(iniPath, kBase, "PrimaryDistinctId", id.primaryDistinctId);
  WriteValue(iniPath, kBase, "UserVipLevel", std::to_string(id.vipLevel));
  WriteValue(iniPath, kBase, "URL", id.url);
}

std::string NewDistinctId(const GuidSource& source) {
  const GuidSource ask = source ? source : GuidSource([](GUID* g) { return ::CoCreateGuid(g); });
  GUID guid{};
  ask(&guid);  // the first answer is not used
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (SUCCEEDED(ask(&guid))) {
      char text[40];
      std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                    static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                    guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
      return text;
    }
  }
  std::mt19937 random(static_cast<std::mt19937::result_type>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ ::GetCurrentProcessId()));
  std::uniform_int_distribution<unsigned> draw(0, 2147483646u);
  unsigned v[8];
  for (unsigned& x : v) x = draw(random);
  v[3] = (v[3] & 0xFFF) | 0x4000;
  v[4] = (v[4] % 0x3FFF) + 0x8000;
  char text[96];
  std::snprintf(text, sizeof text, "%x%x-%x-%x-%x-%x%x%x", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  return text;
}

}  // namespace analytics
}  // namespace zelto
