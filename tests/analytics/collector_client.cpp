/*
 * Test helpers for analytics. CollectorClient talks to a test collector over HTTP with libcurl,
 * reading its stored records and requests as lines and switching its mode through a control
 * address. Normalized and PropertyJson turn record text into parts that can be compared.
 * ScratchDir gives each test process its own temporary folder. AnalyticsSandbox writes the
 * settings file beside the test executable so that it points at an ini in that folder, and sets
 * the URL environment variable; its destructor undoes both.
 */
#include "analytics/collector_client.h"

// libcurl brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "net/curl_easy.h"

namespace testing_analytics {

// Empty when the variable is unset or its value does not fit in the 2048-byte buffer; a value that
// is too long makes the call return the size it needs, which fails the n < sizeof buffer check.
std::string Env(const char* name) {
  char buffer[2048] = {};
  const DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

CollectorClient::CollectorClient() : url_(Env("LUMAVOX_COLLECTOR_URL")), control_(Env("LUMAVOX_COLLECTOR_CONTROL")) {}

CollectorClient::CollectorClient(const std::string& collectUrl) : url_(collectUrl) {
  const size_t path = url_.find("/sa");
  if (path != std::string::npos) control_ = url_.substr(0, path) + "/_control";
}

namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA, and returns
// the full byte count so curl keeps going.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string CollectorClient::Get(const std::string& path) const {
  std::string body;
  UniqueCurlEasy curl(curl_easy_init());
  const std::string url = control_ + path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // Only the test's look at a collector it started itself; the product
  // never turns these checks off.
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  // A failed transfer or a status other than 200 only records a gtest failure; the body, possibly
  // empty or partial, is still returned.
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(code, CURLE_OK) << url;
  EXPECT_EQ(status, 200) << url;
  return body;
}

std::vector<std::string> CollectorClient::Records() const { return Lines(Get("/records")); }

std::vector<CollectorRequest> CollectorClient::Requests() const {
  std::vector<CollectorRequest> out;
  for (const std::string& line : Lines(Get("/requests"))) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    // Missing trailing fields become empty strings, so their numbers parse as 0 and their text
    // stays empty.
    f.resize(7);
    CollectorRequest r;
    r.status = std::atoi(f[0].c_str());
    r.records = std::strtoul(f[1].c_str(), nullptr, 10);
    r.bodyBytes = std::strtoul(f[2].c_str(), nullptr, 10);
    r.jsonBytes = std::strtoul(f[3].c_str(), nullptr, 10);
    r.path = f[4];
    r.contentType = f[5];
    r.userAgent = f[6];
    out.push_back(r);
  }
  return out;
}

void CollectorClient::SetMode(const std::string& mode, int count, int refusalBytes) const {
  // A negative count or refusalBytes leaves that parameter out: SetMode("refuse", 2, -1) asks for
  // "/mode?set=refuse&count=2". Nothing is URL-encoded.
  Get("/mode?set=" + mode + (count >= 0 ? "&count=" + std::to_string(count) : "") +
      (refusalBytes >= 0 ? "&body=" + std::to_string(refusalBytes) : ""));
}

void CollectorClient::Clear() const { Get("/clear"); }

std::string Normalized(const std::string& record, bool time) {
  // Replaces the digits with N so that records from different runs compare equal.
  std::string out = std::regex_replace(record, std::regex("\"_track_id\":[0-9]+"), "\"_track_id\":N");
  if (time) out = std::regex_replace(out, std::regex("\"time\":[0-9]+"), "\"time\":N");
  return out;
}

std::string PropertyJson(const std::string& record, const std::string& key) {
  // Keys are never escaped and values of the properties object are flat, so
  // a value ends at the first ',' or '}' outside a string.
  const std::string needle = "\"" + key + "\":";
  const size_t properties = record.find("\"properties\":{");
  if (properties == std::string::npos) return "";
  // The first match of the key anywhere after the properties object starts counts.
  size_t at = record.find(needle, properties);
  if (at == std::string::npos) return "";
  at += needle.size();
  size_t end = at;
  bool inString = false;
  int depth = 0;
  // A backslash inside a string skips the escaped character, and brackets raise the depth so
  // commas inside arrays are passed over. With {"a":[1,2],"b":"x,y"}, key "a" gives [1,2] and key
  // "b" gives "x,y" with its quotes.
  for (; end < record.size(); ++end) {
    const char c = record[end];
    if (inString) {
      if (c == '\\')
        ++end;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if ((c == ',' || c == '}') && depth == 0) {
      break;
    }
  }
  return record.substr(at, end - at);
}

ScratchDir::ScratchDir(const std::string& name) {
  char temp[MAX_PATH + 1] = {};
  ::GetTempPathA(MAX_PATH, temp);
  // The process id keeps parallel test processes apart; the closing backslash lets callers append
  // file names directly.
  path_ = std::string(temp) + "lumavox-test-" + name + "-" + std::to_string(::GetCurrentProcessId()) + "\\";
  std::error_code ec;
  // Clears anything an earlier process with the same id left there; errors are ignored through ec.
  std::filesystem::remove_all(path_, ec);
  std::filesystem::create_directories(path_, ec);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

AnalyticsSandbox::AnalyticsSandbox(const std::string& name, const std::string& url, const std::string& appName)
    : dir_(name), appName_(appName) {
  char module[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, module, MAX_PATH);
  settings_ = module;
  settings_ = settings_.substr(0, settings_.rfind('\\') + 1) + "Set.ini";
  ::WritePrivateProfileStringA("Install", "ZTAnalyticsIni", iniPath().c_str(), settings_.c_str());
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", url.c_str());
}

AnalyticsSandbox::~AnalyticsSandbox() {
  ::DeleteFileA(settings_.c_str());
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", nullptr);
}

std::string AnalyticsSandbox::Ini(const char* section, const char* key) const {
  char value[512] = {};
  ::GetPrivateProfileStringA(section, key, "", value, sizeof value, iniPath().c_str());
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Splits on '\n' only, so "a\n\nb\n" gives {"a", "", "b"}: a final newline adds no empty line, and
// a '\r' stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testing_analytics
