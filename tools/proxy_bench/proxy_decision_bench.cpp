// What the proxy decision costs per transfer (not a test): the decision the
// curl transfers make from the current user's Internet settings, timed with
// a manual proxy, with none, and with no settings stored at all (automatic
// detection: the first decision asks, later ones reuse the answer). The
// user's settings are put back at the end.
//
//   proxy_decision_bench.exe [CALLS]   (default 200 per figure)
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "net/proxy_resolver.h"

namespace {

constexpr DWORD kDirect = 1, kManual = 2;
const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettingsValue[] = L"DefaultConnectionSettings";
const char kUrl[] = "http://127.0.0.1:8080/dl/id=cost,size=5000/software/206";

// The settings record as the system's Internet options store it.
bool WriteSettings(HKEY key, DWORD flags, const std::string& proxy, const std::string& bypass) {
  static DWORD counter = 0;
  std::string blob;
  auto dword = [&blob](size_t v) {
    const DWORD d = static_cast<DWORD>(v);
    blob.append(reinterpret_cast<const char*>(&d), sizeof d);
  };
  dword(0x46);
  dword(++counter);
  dword(flags);
  dword(proxy.size());
  blob += proxy;
  dword(bypass.size());
  blob += bypass;
  dword(0);
  blob.append(32, '\0');
  return ::RegSetValueExW(key, kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                          static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
}

double MsPerCall(int calls) {
  LARGE_INTEGER f, a, b;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&a);
  for (int i = 0; i < calls; ++i) Net::ResolveProxy(kUrl, L"");
  ::QueryPerformanceCounter(&b);
  return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart) / calls;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int calls = argc > 1 ? std::max(1, _wtoi(argv[1])) : 200;
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot open the Internet settings\n");
    return 1;
  }
  std::string saved;
  DWORD size = 0;
  bool hadValue = ::RegQueryValueExW(key, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  if (hadValue) {
    saved.resize(size);
    hadValue = ::RegQueryValueExW(key, kSettingsValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&saved[0]), &size) ==
               ERROR_SUCCESS;
  }

  int rc = 0;
  if (WriteSettings(key, kManual, "127.0.0.1:3128", "<local>")) {
    std::printf("proxy decision, manual proxy: %.3f ms per transfer\n", MsPerCall(calls));
  } else {
    rc = 1;
  }
  if (WriteSettings(key, kDirect, "", "")) {
    std::printf("proxy decision, no proxy: %.3f ms per transfer\n", MsPerCall(calls));
  } else {
    rc = 1;
  }
  ::RegDeleteValueW(key, kSettingsValue);
  Net::SystemProxySettings settings;
  Net::ReadSystemProxySettings(settings);
  const double first = MsPerCall(1);
  std::printf("no settings stored: auto-detect %d; first decision %.3f ms, then %.3f ms\n", settings.autoDetect ? 1 : 0,
              first, MsPerCall(calls));

  if (hadValue) {
    ::RegSetValueExW(key, kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved.data()),
                     static_cast<DWORD>(saved.size()));
  }
  ::RegCloseKey(key);
  return rc;
}
