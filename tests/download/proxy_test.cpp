// Which proxy the curl transfers take: the proxy lists and bypass lists of
// the user's Internet settings, and real transfers through tinyproxy on
// loopback with the settings written into the registry as Windows keeps them.
#include <winsock2.h>

#include <windows.h>
#include <wincred.h>
#define SECURITY_WIN32
#include <security.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analytics/sdk/record_sender.h"
#include "download/curl_client.h"
#include "download/curl_downloader.h"
#include "download/downloader.h"
#include "download/mt_curl_downloader.h"
#include "download_test_support.h"
#include "events/install_event.h"
#include "net/curl_easy.h"
#include "net/proxy_resolver.h"

using namespace dltest;

namespace {

// ---- proxy and bypass lists -------------------------------------------------

TEST(ProxyList, ChoosesTheEntryThatAppliesToTheUrl) {
  const struct {
    const wchar_t* proxy;
    const wchar_t* bypass;
    const char* url;
    const char* expected;
  } cases[] = {
      {L"10.0.0.1:3128", L"", "http://example.com/a", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"", "https://example.com/a", "http://10.0.0.1:3128"},
      {L"http=10.0.0.1:80;https=10.0.0.2:443", L"", "https://example.com/", "http://10.0.0.2:443"},
      {L"http=10.0.0.1:80 https=10.0.0.2:443", L"", "http://example.com/", "http://10.0.0.1:80"},
      // No entry for the scheme and none for all: direct.
      {L"https=10.0.0.2:443", L"", "http://example.com/", ""},
      {L"ftp=10.0.0.3:21;10.0.0.1:3128", L"", "http://example.com/", "http://10.0.0.1:3128"},
      {L"socks=10.0.0.4:1080", L"", "http://example.com/", "socks4a://10.0.0.4:1080"},
      {L"https://10.0.0.1:8443", L"", "http://example.com/", "https://10.0.0.1:8443"},
      {L"", L"", "http://example.com/", ""},
      // Bypass entries: host names without a dot for "<local>", wildcards,
      // ports, schemes, any case, ';' or blanks between them.
      {L"10.0.0.1:3128", L"<local>", "http://intranet/setup", ""},
      {L"10.0.0.1:3128", L"<local>", "http://intranet.corp/setup", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"<local>", "http://[::1]:8080/", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"*.Corp.example", "http://DL.corp.example/x", ""},
      {L"10.0.0.1:3128", L"*.corp.example", "http://corp.example.org/x", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"a.example; 192.168.*", "http://192.168.1.9:8080/x", ""},
      {L"10.0.0.1:3128", L"dl.example:8080", "http://dl.example:8080/x", ""},
      {L"10.0.0.1:3128", L"dl.example:8080", "http://dl.example/x", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"https://dl.example", "http://dl.example/x", "http://10.0.0.1:3128"},
      {L"10.0.0.1:3128", L"https://dl.example", "https://dl.example/x", ""},
      {L"10.0.0.1:3128", L"*", "http://dl.example/x", ""},
      {L"10.0.0.1:3128", L"d*.ex*le", "http://dl.example/x", ""},
      {L"10.0.0.1:3128", L"d*.ex*lf", "http://dl.example/x", "http://10.0.0.1:3128"},
      // A list full of stars is matched at once, not by trying every split.
      {L"10.0.0.1:3128", L"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
       "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", "http://10.0.0.1:3128"},
      // The user part of a URL is no host.
      {L"10.0.0.1:3128", L"dl.example", "http://dl.example@evil.example/x", "http://10.0.0.1:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Net::ManualProxyFor(c.proxy, c.bypass, c.url), c.expected)
        << c.url << " with " << testing::PrintToString(std::wstring(c.proxy)) << " bypassing "
        << testing::PrintToString(std::wstring(c.bypass));
  }
}

TEST(ProxyList, TheLogNeverShowsCredentials) {
  EXPECT_EQ(Net::ProxyForLog("http://alice:s3cret@10.0.0.1:3128"), L"http://10.0.0.1:3128");
  EXPECT_EQ(Net::ProxyForLog("alice:s3cret@10.0.0.1:3128"), L"10.0.0.1:3128");
  EXPECT_EQ(Net::ProxyForLog("http://10.0.0.1:3128"), L"http://10.0.0.1:3128");
  EXPECT_EQ(Net::ProxyForLog(""), L"direct");
}

// ---- through a real proxy ----------------------------------------------------

constexpr DWORD kDirect = 1, kManual = 2, kScript = 4;
const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

int ProxyPort() { return std::atoi(std::getenv("LUMAVOX_PROXY_PORT") ? std::getenv("LUMAVOX_PROXY_PORT") : "0"); }
std::string LiveProxy() { return "127.0.0.1:" + std::to_string(ProxyPort()); }
// Nothing listens there: a transfer sent to it fails.
const std::string kDeadProxy = "127.0.0.1:9";

// The lines of a proxy's log that name this id and contain the marker.
std::vector<std::string> LogLines(const char* variable, const std::string& id, const std::string& marker) {
  std::vector<std::string> lines;
  const char* unixPath = std::getenv(variable);
  if (!unixPath) return lines;
  std::wstring path = L"Z:" + Narrow2Wide(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  std::string text;
  if (!ReadFileBytes(path, text)) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(marker) != std::string::npos && line.find("id=" + id + ",") != std::string::npos)
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The requests tinyproxy forwarded for this id.
std::vector<std::string> ProxyRequests(const std::string& id) { return LogLines("LUMAVOX_PROXY_LOG", id, "Request ("); }
// Squid's access log lines for this id: the user name, or "-", and the verdict.
std::vector<std::string> AuthProxyRequests(const std::string& id) { return LogLines("LUMAVOX_AUTH_PROXY_LOG", id, ""); }
std::string AuthProxy() {
  const char* port = std::getenv("LUMAVOX_AUTH_PROXY_PORT");
  return std::string("127.0.0.1:") + (port ? port : "0");
}

// The user's connection settings in the layout Windows stores them in:
// version, counter, flags, then the proxy list, the bypass list and the
// auto-configuration URL, each as a length and narrow text.
class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(ProxyPort(), 0) << "run under run_with_server.py --proxy";
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
        ERROR_SUCCESS);
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      hadValue_ = ::RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, reinterpret_cast<BYTE*>(saved_.data()),
                                     &size) == ERROR_SUCCESS;
    }
  }
  void TearDown() override {
    if (!key_) return;
    if (hadValue_) {
      ::RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved_.data()),
                       static_cast<DWORD>(saved_.size()));
    } else {
      ::RegDeleteValueW(key_, kSettingsValue);
    }
    ::RegCloseKey(key_);
  }

  void WriteSettings(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& script = "") {
    std::string blob;
    auto dword = [&blob](size_t v) {
      const DWORD d = static_cast<DWORD>(v);
      blob.append(reinterpret_cast<const char*>(&d), sizeof d);
    };
    dword(0x46);
    dword(++counter_);
    dword(flags);
    dword(proxy.size());
    blob += proxy;
    dword(bypass.size());
    blob += bypass;
    dword(script.size());
    blob += script;
    blob.append(32, '\0');
    ASSERT_EQ(::RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                               static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  bool hadValue_ = false;
  std::string saved_;
  DWORD counter_ = 0;
};

// One GET the way the downloaders set up theirs, with the installer's
// choice of proxy; the curl result.
CURLcode Fetch(const std::string& url, const std::wstring& proxy) {
  CCurlEasy easy;
  if (!easy) return CURLE_FAILED_INIT;
  CURL* h = easy.get();
  int rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  rc |= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  rc |= curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  rc |= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CCurlEasy::Discard);
  rc |= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  rc |= curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  rc |= easy.Secure();
  rc |= Net::ApplyProxy(h, url, L"test", proxy);
  if (rc != CURLE_OK) return static_cast<CURLcode>(rc);
  return easy.Perform();
}

TEST_F(SystemProxy, WineReadsTheSettingsAsWritten) {
  WriteSettings(kManual, "http=" + LiveProxy() + ";https=" + kDeadProxy, "<local>;*.corp.example");
  Net::SystemProxySettings settings;
  ASSERT_TRUE(Net::ReadSystemProxySettings(settings));
  EXPECT_EQ(settings.proxy, Narrow2Wide("http=" + LiveProxy() + ";https=" + kDeadProxy));
  EXPECT_EQ(settings.bypass, L"<local>;*.corp.example");
  EXPECT_TRUE(settings.autoConfigUrl.empty());
  EXPECT_FALSE(settings.autoDetect);

  WriteSettings(kDirect, "", "");
  ASSERT_TRUE(Net::ReadSystemProxySettings(settings));
  EXPECT_TRUE(settings.proxy.empty());
  EXPECT_FALSE(settings.autoDetect);
}

TEST_F(SystemProxy, TransfersTakeTheProxyTheSettingsAndOverrideChoose) {
  const std::string script = "http://127.0.0.1:" + std::to_string(HttpPort()) + "/dl/file=pac/pkg/proxy.pac";
  const struct {
    const char* name;
    DWORD flags;
    std::string proxy;
    std::string bypass;
    std::string script;
    std::wstring override;
    const char* host;
    CURLcode result;
    bool viaProxy;
  } cases[] = {
      {"manual", kManual, LiveProxy(), "", "", L"", "127.0.0.1", CURLE_OK, true},
      {"manual_per_scheme", kManual, "https=" + kDeadProxy + ";http=" + LiveProxy(), "", "", L"", "127.0.0.1", CURLE_OK,
       true},
      {"manual_dead", kManual, kDeadProxy, "", "", L"", "127.0.0.1", CURLE_COULDNT_CONNECT, false},
      {"bypass_local", kManual, kDeadProxy, "<local>", "", L"", "localhost", CURLE_OK, false},
      {"local_is_no_dotted_host", kManual, LiveProxy(), "<local>", "", L"", "127.0.0.1", CURLE_OK, true},
      {"bypass_wildcard", kManual, kDeadProxy, "10.*;127.0.0.*", "", L"", "127.0.0.1", CURLE_OK, false},
      {"no_proxy_set", kDirect, "", "", "", L"", "127.0.0.1", CURLE_OK, false},
      {"override_proxy_over_system", kManual, kDeadProxy, "", "", Narrow2Wide("http://" + LiveProxy()), "127.0.0.1",
       CURLE_OK, true},
      {"override_without_scheme", kDirect, "", "", "", Narrow2Wide(LiveProxy()), "127.0.0.1", CURLE_OK, true},
      // The script sends 127.0.0.1 through the proxy and localhost direct; the
      // manual proxy only holds where the script gives no answer.
      {"script_proxy", kScript, "", "", script, L"", "127.0.0.1", CURLE_OK, true},
      {"script_direct", kScript | kManual, kDeadProxy, "", script, L"", "localhost", CURLE_OK, false},
      {"script_missing", kScript | kManual, LiveProxy(), "",
       "http://127.0.0.1:" + std::to_string(HttpPort()) + "/nothing.pac", L"", "localhost", CURLE_OK, true},
      {"override_direct", kManual, kDeadProxy, "", "", L"DIRECT", "127.0.0.1", CURLE_OK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.flags, c.proxy, c.bypass, c.script);
    const std::string id = std::string("proxy_") + c.name;
    std::string url = Url("id=" + id + ",size=5000");
    url.replace(url.find("127.0.0.1"), 9, c.host);
    EXPECT_EQ(Fetch(url, c.override), c.result);
    EXPECT_EQ(!ProxyRequests(id).empty(), c.viaProxy);
    EXPECT_EQ(ServerLog(id).empty(), c.result != CURLE_OK);
  }
}

// A generic credential in the user's Credential Manager, as Windows keeps
// one for a proxy host; removed again at the end.
class StoredCredential {
 public:
  StoredCredential(const std::string& target, const std::wstring& user, const std::wstring& password)
      : target_(Narrow2Wide(target)) {
    if (target.empty()) return;
    std::wstring name = target_, userName = user, secret = password;
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = &name[0];
    credential.UserName = &userName[0];
    credential.CredentialBlob = reinterpret_cast<BYTE*>(&secret[0]);
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    written_ = ::CredWriteW(&credential, 0) != FALSE;
    EXPECT_TRUE(written_) << ::GetLastError();
  }
  ~StoredCredential() {
    if (written_) ::CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0);
  }
  StoredCredential(const StoredCredential&) = delete;
  StoredCredential& operator=(const StoredCredential&) = delete;

 private:
  std::wstring target_;
  bool written_ = false;
};

// curl answers Digest through the system's WDigest security package, which
// Wine does not have: there right credentials are refused like wrong ones.
bool HasDigestPackage() {
  PSecPkgInfoW info = nullptr;
  if (::QuerySecurityPackageInfoW(const_cast<wchar_t*>(L"WDigest"), &info) != SEC_E_OK) return false;
  ::FreeContextBuffer(info);
  return true;
}

std::string DigestProxy() {
  const char* port = std::getenv("LUMAVOX_DIGEST_PROXY_PORT");
  return std::string("127.0.0.1:") + (port ? port : "0");
}

// Squid asks for Basic or Digest credentials: those of the proxy URL, or
// those the Credential Manager keeps for the proxy host, get through; wrong
// or missing ones end at once as a refusal, after at most one answer to the
// proxy's 407.
TEST_F(SystemProxy, AuthenticatingProxy) {
  const bool digest = HasDigestPackage();
  if (!digest) std::printf("no WDigest security package here: Digest credentials cannot be answered\n");
  const CURLcode kDigestRight = digest ? CURLE_OK : CURLE_LOGIN_DENIED;
  const char* const kDigestVerdict = digest ? "TCP_MISS/" : "TCP_DENIED/407";
  const struct {
    const char* name;
    const char* log;  // the proxy's access log
    std::string registryProxy;
    std::wstring override;
    std::string storedFor;  // the credential's target, or none
    std::wstring storedPassword;
    CURLcode result;
    const char* verdict;  // in every access log line of the request
  } cases[] = {
      {"basic_right", "LUMAVOX_AUTH_PROXY_LOG", kDeadProxy, Narrow2Wide("http://alice:s3cret@" + AuthProxy()), "", L"",
       CURLE_OK, "TCP_MISS/"},
      {"basic_wrong", "LUMAVOX_AUTH_PROXY_LOG", kDeadProxy, Narrow2Wide("http://alice:wrong@" + AuthProxy()), "", L"",
       CURLE_LOGIN_DENIED, "TCP_DENIED/407"},
      {"no_credentials", "LUMAVOX_AUTH_PROXY_LOG", AuthProxy(), L"", "", L"", CURLE_LOGIN_DENIED, "TCP_DENIED/407"},
      {"digest_right", "LUMAVOX_DIGEST_PROXY_LOG", kDeadProxy, Narrow2Wide("http://alice:s3cret@" + DigestProxy()), "",
       L"", kDigestRight, kDigestVerdict},
      {"digest_wrong", "LUMAVOX_DIGEST_PROXY_LOG", kDeadProxy, Narrow2Wide("http://alice:wrong@" + DigestProxy()), "",
       L"", CURLE_LOGIN_DENIED, "TCP_DENIED/407"},
      // From the Credential Manager, for the proxy the settings name.
      {"stored_basic_right", "LUMAVOX_AUTH_PROXY_LOG", AuthProxy(), L"", AuthProxy(), L"s3cret", CURLE_OK, "TCP_MISS/"},
      {"stored_for_host_only", "LUMAVOX_AUTH_PROXY_LOG", AuthProxy(), L"", "127.0.0.1", L"s3cret", CURLE_OK,
       "TCP_MISS/"},
      {"stored_digest_right", "LUMAVOX_DIGEST_PROXY_LOG", DigestProxy(), L"", DigestProxy(), L"s3cret", kDigestRight,
       kDigestVerdict},
      {"stored_digest_wrong", "LUMAVOX_DIGEST_PROXY_LOG", DigestProxy(), L"", DigestProxy(), L"wrong",
       CURLE_LOGIN_DENIED, "TCP_DENIED/407"},
      {"stored_for_another_host", "LUMAVOX_AUTH_PROXY_LOG", AuthProxy(), L"", "10.0.0.1", L"s3cret", CURLE_LOGIN_DENIED,
       "TCP_DENIED/407"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(kManual, c.registryProxy, "");
    const StoredCredential stored(c.storedFor, L"alice", c.storedPassword);
    const std::string id = std::string("auth_") + c.name;
    EXPECT_EQ(Fetch(Url("id=" + id + ",size=5000"), c.override), c.result);
    const std::vector<std::string> lines = LogLines(c.log, id, "");
    ASSERT_FALSE(lines.empty());
    if (c.result != CURLE_OK) {
      EXPECT_LE(lines.size(), 2u) << "one request, and at most one more with credentials";
      EXPECT_TRUE(ServerLog(id).empty());
    }
    for (const std::string& line : lines) {
      // The first request may go out before the proxy named its scheme.
      if (line.find(" - HIER_NONE") != std::string::npos && c.result == CURLE_OK) continue;
      EXPECT_NE(line.find(c.verdict), std::string::npos) << line;
    }
  }
}

// The single-connection downloader behind a proxy that refuses its
// credentials: one notice that says so and one failure, without the retries
// a network failure gets.
TEST_F(SystemProxy, RefusedCredentialsEndTheDownloadAtOnce) {
  WriteSettings(kManual, AuthProxy(), "");
  const StoredCredential stored(AuthProxy(), L"alice", L"wrong");
  TempDir dir;
  const std::string id = "auth_refused_download";
  EventLog log;
  {
    CCurlDownloader downloader(log.Callback(), WUrl("id=" + id + ",size=2097152"), dir.File(L"package.exe"));
    downloader.Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, 60000));
  }
  using namespace InstallEventCode;
  std::vector<std::tuple<int32_t, double, std::wstring>> events;
  for (const Event& e : log.Events()) events.emplace_back(e.code, e.value, e.text);
  EXPECT_EQ(events,
            (std::vector<std::tuple<int32_t, double, std::wstring>>{{DL_CODE_START, 1.0, L""},
                                                                    {DL_CODE_NOTICE, 0.0, Net::kProxyRefusedText},
                                                                    {DL_CODE_FAIL, CURLE_LOGIN_DENIED, L"LibCurl"}}));
  // The probes of one run, each refused after at most one answer to the 407.
  EXPECT_LE(AuthProxyRequests(id).size(), 6u);
  EXPECT_TRUE(ServerLog(id).empty());
}

// Reads the debug-output channel while it lives, the way a debug-output
// viewer does (the DBWIN buffer and its two events).
class DebugOutputCapture {
 public:
  DebugOutputCapture()
      : mutex_(::CreateMutexW(nullptr, FALSE, L"DBWinMutex")),
        bufferReady_(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
        dataReady_(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
        mapping_(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"DBWIN_BUFFER")) {
    view_ = mapping_ ? static_cast<const char*>(::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, kSize)) : nullptr;
    if (view_ && bufferReady_ && dataReady_) reader_ = std::thread([this] { Read(); });
  }
  ~DebugOutputCapture() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (view_) ::UnmapViewOfFile(view_);
    for (HANDLE h : {mapping_, dataReady_, bufferReady_, mutex_})
      if (h) ::CloseHandle(h);
  }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::string Text() {
    std::lock_guard<std::mutex> lock(textMutex_);
    return text_;
  }

 private:
  static constexpr DWORD kSize = 4096;
  void Read() {
    while (!stop_) {
      ::SetEvent(bufferReady_);
      if (::WaitForSingleObject(dataReady_, 50) != WAIT_OBJECT_0) continue;
      // A process id, then the record as narrow text.
      std::lock_guard<std::mutex> lock(textMutex_);
      text_.append(view_ + sizeof(DWORD), strnlen(view_ + sizeof(DWORD), kSize - sizeof(DWORD)));
      text_ += '\n';
    }
  }

  HANDLE mutex_, bufferReady_, dataReady_, mapping_;
  const char* view_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex textMutex_;
  std::string text_;
};

// A download and the analytics batch through a proxy that asks for
// credentials, both taken from the user's settings: the proxy from the
// Internet settings, the credentials from the Credential Manager. Neither
// the password nor the user name shows in the diagnostic log.
TEST_F(SystemProxy, DownloadAndAnalyticsThroughTheAuthenticatingProxyOfTheSystemSettings) {
  WriteSettings(kManual, AuthProxy(), "");
  const StoredCredential stored(AuthProxy(), L"alice", L"s3cret");
  DebugOutputCapture capture;
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const int64_t size = 2 * 1048576;
  const std::string id = "auth_system_download";
  EventLog log;
  {
    CCurlDownloader downloader(log.Callback(), WUrl("id=" + id + ",size=" + std::to_string(size) + ",seed=9"), save);
    downloader.Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, 120000));
  }
  EXPECT_EQ(log.Events().back().code, InstallEventCode::DOWNLOAD_SUCCESS);
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, Body(size, 9)), "");

  const std::string batchId = "auth_system_analytics";
  const std::string url = "http://127.0.0.1:" + std::to_string(HttpPort()) + "/sa?project=pc&id=" + batchId + ",";
  collect::RecordSender sender(url);
  const collect::HttpResponse response =
      sender.Post(url, "application/x-www-form-urlencoded", "data_list=e30%3D&gzip=1", {});
  EXPECT_NE(response.status, -1) << response.body;

  // Both went through the proxy as alice; every download request the server
  // saw did.
  auto passed = [](const std::string& which) {
    size_t count = 0;
    for (const std::string& line : AuthProxyRequests(which))
      if (line.find(" alice ") != std::string::npos && line.find("TCP_MISS/") != std::string::npos) ++count;
    return count;
  };
  EXPECT_EQ(passed(id), ServerLog(id).size());
  EXPECT_GT(passed(id), 0u);
  EXPECT_EQ(passed(batchId), 1u) << testing::PrintToString(AuthProxyRequests(batchId));
  const std::string diagnostics = capture.Text();
  EXPECT_NE(diagnostics.find("start download"), std::string::npos) << "the capture heard nothing";
  EXPECT_EQ(diagnostics.find("s3cret"), std::string::npos);
  EXPECT_EQ(diagnostics.find("alice"), std::string::npos);
}

// The downloader's probes and its transfer both go through the proxy.
TEST_F(SystemProxy, DownloadGoesThroughTheManualProxy) {
  WriteSettings(kManual, LiveProxy(), "<local>");
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const int64_t size = 2 * 1048576;
  const std::string id = "proxy_download";
  CurlClient client(WUrl("id=" + id + ",size=" + std::to_string(size) + ",seed=5"), save, nullptr, nullptr, nullptr);
  ASSERT_TRUE(client.Start().Ok());
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, Body(size, 5)), "");
  const std::vector<std::string> requests = ProxyRequests(id);
  EXPECT_EQ(requests.size(), ServerLog(id).size()) << "every request the server saw came through the proxy";
  bool sawGet = false, sawHead = false;
  for (const std::string& line : requests) {
    sawGet = sawGet || line.find(": GET http://127.0.0.1:") != std::string::npos;
    sawHead = sawHead || line.find(": HEAD http://127.0.0.1:") != std::string::npos;
  }
  EXPECT_TRUE(sawGet);
  EXPECT_TRUE(sawHead);
}

TEST_F(SystemProxy, SegmentedDownloadGoesThroughTheManualProxy) {
  WriteSettings(kManual, LiveProxy(), "");
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const int64_t size = 20971521;  // two parts
  const std::string id = "proxy_segments";
  EventLog log;
  {
    CMTCurlDownloader downloader(log.Callback(), WUrl("id=" + id + ",size=" + std::to_string(size) + ",seed=7"), save);
    downloader.Start();
    ASSERT_TRUE(log.WaitForRunEnds(1, 120000));
    EXPECT_EQ(log.Events().back().code, InstallEventCode::DOWNLOAD_SUCCESS);
  }
  std::string data;
  ASSERT_TRUE(ReadFileBytes(save, data));
  EXPECT_EQ(Difference(data, Body(size, 7)), "");
  const std::vector<Request> served = ServerLog(id);
  EXPECT_EQ(GetRanges(served).size(), 2u);
  EXPECT_EQ(ProxyRequests(id).size(), served.size()) << "every request the server saw came through the proxy";
}

// The installer's choice, handed down with the download settings and to the
// analytics sender, decides over the user's settings for every curl
// transfer: a proxy where the settings name a dead one, none where they name
// a live one.
TEST_F(SystemProxy, TheChoiceHandedDownDecidesEveryTransfer) {
  const struct {
    const char* name;
    std::string systemProxy;
    std::wstring choice;
    bool viaProxy;
  } choices[] = {
      {"proxy", kDeadProxy, Narrow2Wide("http://" + LiveProxy()), true},
      {"direct", LiveProxy(), L"direct", false},
  };
  const struct {
    const char* name;
    int32_t type;  // 0: the analytics sender
  } transfers[] = {{"single", 1}, {"segmented", 3}, {"analytics", 0}};
  for (const auto& choice : choices) {
    WriteSettings(kManual, choice.systemProxy, "");
    for (const auto& transfer : transfers) {
      const std::string id = std::string("choice_") + choice.name + "_" + transfer.name;
      SCOPED_TRACE(id);
      // The requests the server answered: the batch's one POST (the server
      // keeps no log of its endpoint), or the downloader's.
      size_t served = 0;
      if (transfer.type == 0) {
        const std::string url = "http://127.0.0.1:" + std::to_string(HttpPort()) + "/sa?project=pc&id=" + id + ",";
        collect::RecordSender sender(url, "", choice.choice);
        const collect::HttpResponse response =
            sender.Post(url, "application/x-www-form-urlencoded", "data_list=e30%3D&gzip=1", {});
        ASSERT_NE(response.status, -1) << response.body;
        served = 1;
      } else {
        TempDir dir;
        EventLog log;
        DownloadSettings settings;
        settings.proxy = choice.choice;
        {
          std::unique_ptr<CDownloader> downloader =
              CreateDownloader(transfer.type, log.Callback(), WUrl("id=" + id + ",size=2097152,seed=3"),
                               dir.File(L"package.exe"), settings);
          downloader->Start();
          ASSERT_TRUE(log.WaitForRunEnds(1, 60000));
        }
        EXPECT_EQ(log.Events().back().code, InstallEventCode::DOWNLOAD_SUCCESS) << Describe(log.Events());
        served = ServerLog(id).size();
        EXPECT_NE(served, 0u);
      }
      EXPECT_EQ(ProxyRequests(id).size(), choice.viaProxy ? served : 0u);
    }
  }
}

TEST_F(SystemProxy, AnalyticsBatchGoesThroughTheManualProxy) {
  WriteSettings(kManual, LiveProxy(), "");
  const std::string id = "proxy_analytics";
  const std::string url = "http://127.0.0.1:" + std::to_string(HttpPort()) + "/sa?project=pc&id=" + id + ",";
  collect::RecordSender sender(url);
  const collect::HttpResponse response =
      sender.Post(url, "application/x-www-form-urlencoded", "data_list=e30%3D&gzip=1", {});
  EXPECT_NE(response.status, -1) << response.body;
  const std::vector<std::string> requests = ProxyRequests(id);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find(": POST http://127.0.0.1:"), std::string::npos) << requests[0];
}

}  // namespace
