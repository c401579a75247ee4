#include "net/proxy_resolver.h"

// winsock2.h goes before windows.h, as curl's header wants it.
#include <winsock2.h>

#include <windows.h>
#include <wincred.h>
#include <winhttp.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "net/curl_easy.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/text.h"

namespace Net {

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // as written, may be empty
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  size_t start = 0;
  const size_t sep = url.find("://");
  if (sep != std::string::npos) {
    parts.scheme = Lower(url.substr(0, sep));
    start = sep + 3;
  }
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    parts.host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      parts.port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) parts.port = authority.substr(colon + 1);
  }
  parts.host = Lower(parts.host);
  return parts;
}

std::vector<std::string> SplitList(const std::wstring& list) {
  std::vector<std::string> items;
  std::string current;
  for (wchar_t c : list) {
    if (c == L';' || std::iswspace(c)) {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c < 0x80 ? static_cast<char>(c) : '?';  // host names in lists are ASCII
    }
  }
  if (!current.empty()) items.push_back(current);
  return items;
}

// '*' matches any run of characters, everything else itself. Only the last
// star is ever backtracked to, so a list full of stars costs no more than
// length times length.
bool WildcardMatch(const char* pattern, const char* text) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// "host:port" as WinHTTP lists it, or a URL, as curl's proxy URL.
std::string ProxyUrl(const std::string& entry, const char* defaultScheme) {
  if (entry.find("://") != std::string::npos) return entry;
  return std::string(defaultScheme) + "://" + entry;
}

// ---- WinHTTP, loaded from the system folder ---------------------------------

// Loaded for one question and let go after it: a few times a run, while
// its pages would otherwise stay through the busiest moment of an install.
class WinHttp {
 public:
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) getIeConfig = nullptr;
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&::WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
  decltype(&::WinHttpCloseHandle) close = nullptr;
  bool ok = false;

  WinHttp() {
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    module_.reset(::LoadLibraryW((std::wstring(system) + L"\\winhttp.dll").c_str()));
    if (!module_) return;
    getIeConfig = Load<decltype(getIeConfig)>("WinHttpGetIEProxyConfigForCurrentUser");
    open = Load<decltype(open)>("WinHttpOpen");
    setTimeouts = Load<decltype(setTimeouts)>("WinHttpSetTimeouts");
    getProxyForUrl = Load<decltype(getProxyForUrl)>("WinHttpGetProxyForUrl");
    close = Load<decltype(close)>("WinHttpCloseHandle");
    ok = getIeConfig && open && setTimeouts && getProxyForUrl && close;
  }
  WinHttp(const WinHttp&) = delete;
  WinHttp& operator=(const WinHttp&) = delete;

 private:
  template <typename Fn>
  Fn Load(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_.get(), name)));
  }

  Utils::UniqueModule module_;
};

std::wstring TakeGlobal(LPWSTR text) {
  std::wstring value = text ? text : L"";
  if (text) ::GlobalFree(text);
  return value;
}

// The proxy an auto-configuration script or automatic detection names for
// the URL; empty for direct or when nothing was found. Answers are kept per
// script and host: detection can take seconds and the transfers of one run
// ask for the same few hosts.
std::string AutoProxyFor(const std::string& url, const SystemProxySettings& settings, bool& found) {
  found = false;
  const UrlParts parts = SplitUrl(url);
  const std::wstring key = settings.autoConfigUrl + (settings.autoDetect ? L"|detect|" : L"|") +
                           Utils::NarrowToWide(parts.scheme + "://" + parts.host + ":" + parts.port, CP_UTF8);
  static std::mutex mutex;
  static std::map<std::wstring, std::pair<bool, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = answers.find(key);
    if (it != answers.end()) {
      found = it->second.first;
      return it->second.second;
    }
  }

  const WinHttp api;
  if (!api.ok) return "";
  std::string proxy;
  const Utils::UniqueWinHttpHandle session(
      api.open(L"Lumavox", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0), api.close);
  if (session) {
    api.setTimeouts(session.get(), 5000, 5000, 5000, 5000);
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (!settings.autoConfigUrl.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = settings.autoConfigUrl.c_str();
    }
    if (settings.autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info = {};
    const std::wstring wideUrl = Utils::NarrowToWide(url, CP_UTF8);
    if (api.getProxyForUrl(session.get(), wideUrl.c_str(), &options, &info)) {
      const std::wstring list = TakeGlobal(info.lpszProxy);
      const std::wstring bypass = TakeGlobal(info.lpszProxyBypass);
      found = true;
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) proxy = ManualProxyFor(list, bypass, url);
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  answers[key] = {found, proxy};
  return proxy;
}

bool HasCredentials(const std::string& proxy) {
  const size_t sep = proxy.find("://");
  const size_t start = sep == std::string::npos ? 0 : sep + 3;
  const size_t at = proxy.find('@', start);
  return at != std::string::npos && at < proxy.find_first_of("/?#", start);
}

// A password held only as long as it is needed, and wiped after.
class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  void Wipe() {
    if (!text.empty()) ::SecureZeroMemory(&text[0], text.size());
    text.clear();
  }
  std::string text;
};

struct CredentialFree {
  void operator()(PCREDENTIALW c) const { ::CredFree(c); }
};

// The user name and password the Credential Manager keeps for the proxy
// host: a generic credential named "host:port", else one named "host".
bool StoredCredentials(const std::string& proxy, std::string& user, Secret& password) {
  const UrlParts parts = SplitUrl(proxy);
  if (parts.host.empty()) return false;
  std::vector<std::string> targets;
  if (!parts.port.empty()) targets.push_back(parts.host + ":" + parts.port);
  targets.push_back(parts.host);
  for (const std::string& target : targets) {
    PCREDENTIALW raw = nullptr;
    if (!::CredReadW(Utils::NarrowToWide(target, CP_UTF8).c_str(), CRED_TYPE_GENERIC, 0, &raw) || !raw) continue;
    const std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
    // The blob of a generic credential is the password in UTF-16; anything
    // else is no password we could hand on.
    const DWORD size = credential->CredentialBlobSize;
    if (!credential->UserName || !*credential->UserName || size % 2 != 0 || size > CRED_MAX_CREDENTIAL_BLOB_SIZE ||
        (size > 0 && !credential->CredentialBlob))
      continue;
    std::wstring wide(reinterpret_cast<const wchar_t*>(credential->CredentialBlob), size / 2);
    password.text = Utils::WideToNarrow(wide, CP_UTF8);
    if (!wide.empty()) ::SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    if (size > 0) ::SecureZeroMemory(credential->CredentialBlob, size);
    user = Utils::WideToNarrow(credential->UserName, CP_UTF8);
    return true;
  }
  return false;
}

}  // namespace

bool ReadSystemProxySettings(SystemProxySettings& out) {
  out = SystemProxySettings();
  const WinHttp api;
  if (!api.ok) return false;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!api.getIeConfig(&config)) return false;
  out.autoDetect = config.fAutoDetect != FALSE;
  out.autoConfigUrl = TakeGlobal(config.lpszAutoConfigUrl);
  out.proxy = TakeGlobal(config.lpszProxy);
  out.bypass = TakeGlobal(config.lpszProxyBypass);
  return true;
}

bool IsProxyBypassed(const std::wstring& bypassList, const std::string& url) {
  const UrlParts parts = SplitUrl(url);
  if (parts.host.empty()) return false;
  const std::string hostPort = parts.host + ":" + parts.port;
  for (std::string entry : SplitList(bypassList)) {
    entry = Lower(entry);
    if (entry == "<local>") {
      if (parts.host.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    const size_t sep = entry.find("://");
    if (sep != std::string::npos) {
      if (entry.substr(0, sep) != parts.scheme) continue;
      entry = entry.substr(sep + 3);
    }
    if (WildcardMatch(entry.c_str(), parts.host.c_str()) || WildcardMatch(entry.c_str(), hostPort.c_str())) return true;
  }
  return false;
}

std::string ManualProxyFor(const std::wstring& proxyList, const std::wstring& bypassList, const std::string& url) {
  if (IsProxyBypassed(bypassList, url)) return "";
  const std::string scheme = SplitUrl(url).scheme;
  std::string forScheme, forAll, socks;
  for (const std::string& entry : SplitList(proxyList)) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (forAll.empty()) forAll = entry;
      continue;
    }
    const std::string which = Lower(entry.substr(0, eq));
    const std::string address = entry.substr(eq + 1);
    if (address.empty()) continue;
    if (which == scheme && forScheme.empty()) forScheme = address;
    if (which == "socks" && socks.empty()) socks = address;
  }
  if (!forScheme.empty()) return ProxyUrl(forScheme, "http");
  if (!forAll.empty()) return ProxyUrl(forAll, "http");
  // The system's SOCKS proxies speak version 4.
  if (!socks.empty()) return ProxyUrl(socks, "socks4a");
  return "";
}

ProxyDecision ResolveProxy(const std::string& url, const std::wstring& override, const SystemProxySettings& settings) {
  if (!override.empty()) {
    if (_wcsicmp(override.c_str(), L"direct") == 0) return {"", L"override"};
    return {ProxyUrl(Utils::WideToNarrow(override, CP_UTF8), "http"), L"override"};
  }
  if (!settings.autoConfigUrl.empty() || settings.autoDetect) {
    bool found = false;
    std::string proxy = AutoProxyFor(url, settings, found);
    if (found) return {proxy, settings.autoConfigUrl.empty() ? L"auto-detect" : L"auto-config"};
  }
  // Without an answer from automatic configuration the manual proxy holds,
  // as it does for the system's own transfers.
  if (!settings.proxy.empty()) return {ManualProxyFor(settings.proxy, settings.bypass, url), L"manual"};
  return {"", L"none"};
}

ProxyDecision ResolveProxy(const std::string& url, const std::wstring& override) {
  SystemProxySettings settings;
  if (override.empty()) ReadSystemProxySettings(settings);
  return ResolveProxy(url, override, settings);
}

std::wstring ProxyForLog(const std::string& proxy) {
  if (proxy.empty()) return L"direct";
  return Utils::UrlWithoutCredentials(Utils::NarrowToWide(proxy, CP_UTF8));
}

CURLcode ApplyProxy(CURL* handle, const std::string& url, const wchar_t* kind, const std::wstring& override) {
  if (!handle) return CURLE_FAILED_INIT;
  const ProxyDecision decision = ResolveProxy(url, override);
  static std::mutex mutex;
  static std::set<std::wstring> logged;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = logged.insert(kind ? kind : L"").second;
  }
  if (first) {
    DEBUG_LOG_LINE(L"proxy for %s: %s (%s)", kind ? kind : L"", ProxyForLog(decision.proxy).c_str(), decision.source);
  }
  CCurlOptions options(handle);
  options.Set(CURLOPT_PROXY, decision.proxy.c_str());
  if (!decision.proxy.empty()) {
    std::string user;
    Secret password;
    if (HasCredentials(decision.proxy)) {
      // Whatever the proxy asks for on 407 (Basic, Digest, ...), with the
      // user name and password of the URL.
      options.Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else if (StoredCredentials(decision.proxy, user, password)) {
      // curl keeps copies of both.
      options.Set(CURLOPT_PROXYUSERNAME, user.c_str())
          .Set(CURLOPT_PROXYPASSWORD, password.text.c_str())
          .Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else {
      // Negotiate or NTLM as the logged-on user, through the system's
      // security package: an empty user name asks for the current one.
      options.Set(CURLOPT_PROXYUSERPWD, ":")
          .Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    }
  }
  return options.Result();
}

}  // namespace Net
