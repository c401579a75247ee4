// Which proxy the curl transfers take: the proxy lists and bypass lists of
// the user's Internet settings, and real transfers through tinyproxy on
// loopback with the settings written into the registry as Windows keeps them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/sdk/record_sender.h"
#include "download/curl_client.h"
#include "download/curl_easy.h"
#include "download/mt_curl_downloader.h"
#include "download/proxy_resolver.h"
#include "download_test_support.h"
#include "events/install_event.h"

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
    EXPECT_EQ(Download::ManualProxyFor(c.proxy, c.bypass, c.url), c.expected)
        << c.url << " with " << testing::PrintToString(std::wstring(c.proxy)) << " bypassing "
        << testing::PrintToString(std::wstring(c.bypass));
  }
}

TEST(ProxyList, TheLogNeverShowsCredentials) {
  EXPECT_EQ(Download::ProxyForLog("http://alice:s3cret@10.0.0.1:3128"), L"http://10.0.0.1:3128");
  EXPECT_EQ(Download::ProxyForLog("alice:s3cret@10.0.0.1:3128"), L"10.0.0.1:3128");
  EXPECT_EQ(Download::ProxyForLog("http://10.0.0.1:3128"), L"http://10.0.0.1:3128");
  EXPECT_EQ(Download::ProxyForLog(""), L"direct");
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
    Download::SetProxyOverride(L"");
  }
  void TearDown() override {
    Download::SetProxyOverride(L"");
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

// One GET the way the downloaders set up theirs; the curl result.
CURLcode Fetch(const std::string& url, long* status = nullptr) {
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
  rc |= Download::ApplyProxy(h, url, L"test");
  if (rc != CURLE_OK) return static_cast<CURLcode>(rc);
  const CURLcode result = easy.Perform();
  if (status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  return result;
}

TEST_F(SystemProxy, WineReadsTheSettingsAsWritten) {
  WriteSettings(kManual, "http=" + LiveProxy() + ";https=" + kDeadProxy, "<local>;*.corp.example");
  Download::SystemProxySettings settings;
  ASSERT_TRUE(Download::ReadSystemProxySettings(settings));
  EXPECT_EQ(settings.proxy, Narrow2Wide("http=" + LiveProxy() + ";https=" + kDeadProxy));
  EXPECT_EQ(settings.bypass, L"<local>;*.corp.example");
  EXPECT_TRUE(settings.autoConfigUrl.empty());
  EXPECT_FALSE(settings.autoDetect);

  WriteSettings(kDirect, "", "");
  ASSERT_TRUE(Download::ReadSystemProxySettings(settings));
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
    Download::SetProxyOverride(c.override);
    const std::string id = std::string("proxy_") + c.name;
    std::string url = Url("id=" + id + ",size=5000");
    url.replace(url.find("127.0.0.1"), 9, c.host);
    EXPECT_EQ(Fetch(url), c.result);
    EXPECT_EQ(!ProxyRequests(id).empty(), c.viaProxy);
    EXPECT_EQ(ServerLog(id).empty(), c.result != CURLE_OK);
  }
}

// Squid asks for Basic credentials: those of the proxy URL get through; wrong
// or missing ones end in the proxy's 407 after at most one answer to it.
TEST_F(SystemProxy, AuthenticatingProxy) {
  const struct {
    const char* name;
    std::string registryProxy;
    std::wstring override;
    CURLcode result;
    long status;
    const char* verdict;  // in every access log line of the request
  } cases[] = {
      {"basic_right", kDeadProxy, Narrow2Wide("http://alice:s3cret@" + AuthProxy()), CURLE_OK, 200, "TCP_MISS/"},
      {"basic_wrong", kDeadProxy, Narrow2Wide("http://alice:wrong@" + AuthProxy()), CURLE_HTTP_RETURNED_ERROR, 407,
       "TCP_DENIED/407"},
      {"no_credentials", AuthProxy(), L"", CURLE_HTTP_RETURNED_ERROR, 407, "TCP_DENIED/407"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(kManual, c.registryProxy, "");
    Download::SetProxyOverride(c.override);
    const std::string id = std::string("auth_") + c.name;
    long status = 0;
    EXPECT_EQ(Fetch(Url("id=" + id + ",size=5000"), &status), c.result);
    EXPECT_EQ(status, c.status);
    const std::vector<std::string> lines = AuthProxyRequests(id);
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

// The downloader's probes and its transfer both go through the proxy.
TEST_F(SystemProxy, DownloadGoesThroughTheManualProxy) {
  WriteSettings(kManual, LiveProxy(), "<local>");
  TempDir dir;
  const std::wstring save = dir.File(L"package.exe");
  const int64_t size = 2 * 1048576;
  const std::string id = "proxy_download";
  CurlClient client(WUrl("id=" + id + ",size=" + std::to_string(size) + ",seed=5"), save, nullptr, nullptr, nullptr);
  ASSERT_EQ(client.Start(), 0);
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

namespace {

// What the decision costs per transfer: printed, not judged.
TEST_F(SystemProxy, DecisionCost) {
  auto perCall = [](int n) {
    LARGE_INTEGER f, a, b;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&a);
    for (int i = 0; i < n; ++i) Download::ResolveProxy(Url("id=cost,size=5000"));
    ::QueryPerformanceCounter(&b);
    return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart) / n;
  };
  WriteSettings(kManual, LiveProxy(), "<local>");
  std::printf("proxy decision, manual proxy: %.3f ms per transfer\n", perCall(200));
  WriteSettings(kDirect, "", "");
  std::printf("proxy decision, no proxy: %.3f ms per transfer\n", perCall(200));
  ::RegDeleteValueW(key_, kSettingsValue);
  Download::SystemProxySettings settings;
  Download::ReadSystemProxySettings(settings);
  std::printf("no settings stored: auto-detect %d; first decision %.3f ms, then %.3f ms\n", settings.autoDetect ? 1 : 0,
              perCall(1), perCall(200));
}

}  // namespace
