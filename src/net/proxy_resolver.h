#pragma once
// The proxy every curl transfer goes through: the installer's explicit choice
// when it has one (its configuration's, handed down to every transfer as the
// override below), otherwise the current user's Internet settings as WinHTTP
// reports them (a manual proxy, per scheme or for all, with its bypass list;
// an auto-configuration script; automatic detection).
//
// An override: empty follows the system's settings, "direct" ignores them,
// anything else is the proxy URL (credentials may be part of it).
//
// WinHTTP is loaded from the system folder at run time: an elevated program
// started from a download folder must not import it statically.

#include <curl/curl.h>

#include <string>

namespace Net {

// The user's settings in our own types.
struct SystemProxySettings {
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  std::wstring proxy;   // "host:port", or "http=host:port;https=host:port ..."
  std::wstring bypass;  // "<local>;*.corp.example;10.*"
};

struct ProxyDecision {
  std::string proxy;      // curl's proxy URL; empty means direct
  const wchar_t* source;  // "override", "manual", "auto-config", "auto-detect" or "none"
};

// False when WinHTTP cannot be loaded or refuses; out is then all off.
bool ReadSystemProxySettings(SystemProxySettings& out);

// The proxy a WinHTTP proxy list names for a URL: the entry for the URL's
// scheme, else the entry for every scheme, else a SOCKS entry; empty when the
// host is in the bypass list or no entry applies.
std::string ManualProxyFor(const std::wstring& proxyList, const std::wstring& bypassList, const std::string& url);
// Bypass entries are separated by ';' or blanks, match the host (with or
// without ":port" and scheme) case-insensitively with '*' as a wildcard;
// "<local>" matches every host name without a dot.
bool IsProxyBypassed(const std::wstring& bypassList, const std::string& url);

// The override, or the given settings resolved for the URL.
ProxyDecision ResolveProxy(const std::string& url, const std::wstring& override, const SystemProxySettings& settings);
// The override, or the user's settings (read only without one).
ProxyDecision ResolveProxy(const std::string& url, const std::wstring& override);

// Sets the handle's proxy for the URL (an empty one when direct, so that no
// proxy variable of the environment applies either) and logs the decision
// the first time a transfer of this kind asks.
CURLcode ApplyProxy(CURL* handle, const std::string& url, const wchar_t* kind, const std::wstring& override);

// The notice of a download the proxy refused for want of credentials it
// takes (CURLE_LOGIN_DENIED from CCurlEasy::Perform).
inline constexpr wchar_t kProxyRefusedText[] = L"代理服务器身份验证失败";

// A proxy URL fit for the log: without user name and password.
std::wstring ProxyForLog(const std::string& proxy);

}  // namespace Net
