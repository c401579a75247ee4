/*
 * Helpers for the download tests. They read the local package server's ports from environment
 * variables, build its URLs, and fetch and parse its per-id request log over libcurl. They also
 * regenerate the server's deterministic bodies so a download can be compared byte for byte.
 * EventLog gathers downloader callbacks under a mutex and wakes its waiters, and the run functions
 * split the gathered events at each success, failure or retry code. ThreadCount and
 * ExpectStopsAtOnce check that destroying a running downloader stops it at once and leaves no
 * worker thread behind.
 */
#include "download_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "net/curl_easy.h"
#include "utils/handle.h"
#include "utils/identity.h"
#include "utils/text.h"

namespace dltest {
namespace {

// libcurl wants its global set-up once per process, as the installer's
// entry routine does it.
class CurlEnvironment : public ::testing::Environment {
 public:
  // SetUp runs before the first test and TearDown after the last one, so every libcurl handle in
  // the tests lives between the two calls.
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
// The namespace-scope initializer registers the environment before RUN_ALL_TESTS without a custom
// main, and GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// An unset variable and non-numeric text both give 0, which callers read as "no port configured".
int EnvInt(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

// libcurl write callback that appends size*count bytes to the std::string given as WRITEDATA.
// Returning the full count tells curl every byte was taken; a smaller value would make it abort
// the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A splitmix64 step. The state is passed by reference, so successive calls continue one stream
// from the seed.
uint64_t SplitMix(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Stores v little-endian, e.g. v = 0x0102 writes the bytes 02 01 00 00 00 00 00 00.
void PutLe64(char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

int HttpPort() { return EnvInt("LUMAVOX_HTTP_PORT"); }
int HttpsPort() { return EnvInt("LUMAVOX_HTTPS_PORT"); }

std::string Url(const std::string& opts, const std::string& tail) {
  return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/dl/" + opts + "/" + tail;
}

std::wstring WUrl(const std::string& opts, const std::string& tail) { return Narrow2Wide(Url(opts, tail)); }

// Each line of the /_log reply is "ms method path range action", optionally followed by
// "if-range=...". Failing to create the handle, a failed request or the 10 s timeout all return an
// empty log.
std::vector<Request> ServerLog(const std::string& id) {
  std::vector<Request> log;
  const UniqueCurlEasy easy(curl_easy_init());
  CURL* h = easy.get();
  if (!h) return log;
  std::string text;
  const std::string url = "http://127.0.0.1:" + std::to_string(HttpPort()) + "/_log?id=" + id;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  if (curl_easy_perform(h) != CURLE_OK) return log;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Request r;
    // Fields missing from a short line keep their defaults from Request.
    fields >> r.ms >> r.method >> r.path >> r.range >> r.action;
    std::string extra;
    // Only a sixth token starting with "if-range=" is kept, without its 9-character prefix, e.g.
    // "if-range=abc" gives "abc".
    if (fields >> extra && extra.rfind("if-range=", 0) == 0) r.ifRange = extra.substr(9);
    log.push_back(r);
  }
  return log;
}

// Keeps GET requests whose path contains neither "/software/" nor "/hop/", in log order.
std::vector<Request> Gets(const std::vector<Request>& log) {
  std::vector<Request> gets;
  for (const Request& r : log) {
    if (r.method == "GET" && r.path.find("/software/") == std::string::npos &&
        r.path.find("/hop/") == std::string::npos)
      gets.push_back(r);
  }
  return gets;
}

// The Range field of each request Gets keeps, in order; the server writes "-" when there was none.
std::vector<std::string> GetRanges(const std::vector<Request>& log) {
  std::vector<std::string> ranges;
  for (const Request& r : Gets(log)) ranges.push_back(r.range);
  return ranges;
}

// Fills one 64 KiB template from the seed's stream, then copies it into each block, putting the
// seed in the first 8 bytes and the block index in the next 8. The last block is cut short:
// 1500000 bytes give 22 full blocks and 58208 bytes. A size of 0 gives an empty body.
std::string Body(int64_t size, uint64_t seed) {
  constexpr size_t kBlock = 65536;
  std::string base(kBlock, '\0');
  uint64_t state = seed;
  for (size_t i = 0; i < kBlock / 8; ++i) PutLe64(&base[i * 8], SplitMix(state));
  std::string body(static_cast<size_t>(size), '\0');
  for (size_t at = 0, index = 0; at < body.size(); at += kBlock, ++index) {
    std::string block = base;
    PutLe64(&block[0], seed);
    PutLe64(&block[8], index);
    body.replace(at, std::min(kBlock, body.size() - at), block, 0, std::min(kBlock, body.size() - at));
  }
  return body;
}

// MD5 through CryptoAPI with a verify-only context, so no key container is needed. The result is
// 32 lowercase hex digits, or empty if any step fails. Both handles start at 0, so cleanup
// releases only what was acquired.
std::string Md5Hex(const std::string& data) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string hex;
  if (::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
      ::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
      ::CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0)) {
    // digest is 16 bytes, so the loop writes 2 hex digits per byte.
    BYTE digest[16];
    DWORD size = sizeof(digest);
    if (::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      static const char kHex[] = "0123456789abcdef";
      for (BYTE b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
      }
    }
  }
  if (hash) ::CryptDestroyHash(hash);
  if (provider) ::CryptReleaseContext(provider, 0);
  return hex;
}

// The GUID suffix keeps concurrent test processes from sharing a folder. GetTempPathW returns a
// path ending in a backslash, so the name is appended directly.
TempDir::TempDir() {
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"lumavox-dl-" + Utils::NewGuidString();
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

// The error_code overload keeps the destructor from throwing; anything that cannot be removed
// stays behind.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

// Reads until ReadFile reports 0 bytes (end of file) or fails. It returns false when the open or
// any read fails, and data keeps whatever was read before that.
bool ReadFileBytes(const std::wstring& path, std::string& data) {
  data.clear();
  // Sharing everything: a part file the downloader holds may be read, as
  // long as the reader lets it go on writing, renaming and deleting it.
  const Utils::UniqueFileHandle f(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  // Reading in 64 KiB chunks keeps memory flat while data grows by each chunk's length n.
  char block[65536];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ::ReadFile(f.get(), block, sizeof(block), &n, nullptr) != 0) && n > 0) data.append(block, n);
  return ok;
}

// Creates or truncates the file. Success needs every byte written and the close to succeed,
// because buffered write errors may surface only at close.
bool WriteFileBytes(const std::wstring& path, const std::string& data) {
  Utils::UniqueStdioFile f(_wfopen(path.c_str(), L"wb"));
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
  return f.close() && ok;
}

// A directory counts as existing, and any failure to get attributes counts as missing.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Joins the two 32-bit halves, e.g. high 1 and low 0 give 4294967296.
int64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The error_code overload makes an unreadable folder give an empty list instead of throwing. Only
// bare names are returned, without the folder's path.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().wstring());
  return names;
}

// at stops at the first mismatch or at the shorter length, e.g. "abc" vs "abd" gives "sizes 3 and
// 3, first difference at byte 2", and "ab" vs "abc" also gives byte 2.
std::string Difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at);
}

std::wstring Narrow2Wide(const std::string& text) { return Utils::NarrowToWide(text, CP_UTF8); }

std::wstring FileUrl(const std::wstring& path) {
  std::wstring url = L"file:///" + path;
  for (wchar_t& c : url) {
    if (c == L'\\') c = L'/';
  }
  return url;
}

// type is what CreateDownloader receives; the curl and mt types share the same text.
const DownloaderType kCurlType{"curl", 1, L"LibCurl"};
const DownloaderType kMtType{"mt", 3, L"LibCurl"};
const DownloaderType kWinType{"win", 2, L"URLDownloadToFile"};

std::unique_ptr<CDownloader> DownloaderType::Make(InstallEventCallback callback, const std::wstring& url,
                                                  const std::wstring& save, DownloadSettings settings) const {
  return CreateDownloader(type, std::move(callback), url, save, std::move(settings));
}

// start_ is the zero point for every Event's ms.
EventLog::EventLog() : start_(::GetTickCount64()) {}

// The lambda captures this, so the log must outlive every downloader holding the callback.
InstallEventCallback EventLog::Callback() {
  return [this](int32_t code, double value, const std::wstring& text) { Add(code, value, text); };
}

// The lock is released before notify_all so a woken waiter can take the mutex at once.
void EventLog::Add(int32_t code, double value, const std::wstring& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({code, value, text, static_cast<double>(::GetTickCount64() - start_),
                       static_cast<int64_t>(std::time(nullptr))});
  }
  changed_.notify_all();
}

// The predicate recounts every run end logged so far, including those from before the call, and it
// guards against spurious wakeups. The result is false if fewer than count have arrived when the
// timeout ends.
bool EventLog::WaitForRunEnds(size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t ends = 0;
    for (const Event& e : events_) ends += IsRunEnd(e.code) ? 1 : 0;
    return ends >= count;
  });
}

// Returns true at once if such an event is already in the log.
bool EventLog::WaitFor(int32_t code, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const Event& e : events_) {
      if (e.code == code) return true;
    }
    return false;
  });
}

// Returns a copy, so callers can inspect events without holding the lock.
std::vector<Event> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t EventLog::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

bool IsRunEnd(int32_t code) {
  return code == InstallEventCode::DOWNLOAD_SUCCESS || code == InstallEventCode::DL_CODE_FAIL ||
         code == InstallEventCode::DL_CODE_RETRY;
}

// Counts run ends while walking the events and keeps those of run n, including its end event.
// Example with codes 1001 1005 1001 1003: n=0 gives "1001 1005", n=1 gives "1001 1003", and n=2
// gives nothing. A run that has not ended is returned up to its latest event.
std::vector<Event> RunEvents(const std::vector<Event>& events, size_t n) {
  std::vector<Event> run;
  size_t index = 0;
  for (const Event& e : events) {
    if (index == n) run.push_back(e);
    if (IsRunEnd(e.code)) {
      if (index == n) break;
      ++index;
    }
  }
  return run;
}

std::string Codes(const std::vector<Event>& events) {
  std::string codes;
  for (const Event& e : events) {
    if (e.code == InstallEventCode::DL_CODE_PROGRESS) continue;
    if (!codes.empty()) codes += " ";
    codes += std::to_string(e.code);
  }
  return codes;
}

std::vector<std::string> RunCodes(const std::vector<Event>& events) {
  std::vector<std::string> runs;
  // Stops at the first empty run, so a log that ends in a run end yields exactly one entry per
  // run.
  for (size_t i = 0;; ++i) {
    const std::vector<Event> run = RunEvents(events, i);
    if (run.empty()) break;
    runs.push_back(Codes(run));
  }
  return runs;
}

// Returns the first fault found. Equal consecutive values pass, and each start code resets the
// floor to 0.
std::string ProgressFault(const std::vector<Event>& events) {
  double last = 0.0;
  for (const Event& e : events) {
    // A run started again (after a retry request) counts from nothing; on a
    // loaded machine the first run is slow enough to report progress too.
    if (e.code == InstallEventCode::DL_CODE_START) last = 0.0;
    if (e.code != InstallEventCode::DL_CODE_PROGRESS) continue;
    if (!e.text.empty()) return "a progress event with a text";
    if (!(e.value > 0.0 && e.value <= 1.0)) return "progress value " + std::to_string(e.value);
    if (e.value < last) return "progress went back from " + std::to_string(last) + " to " + std::to_string(e.value);
    last = e.value;
  }
  return "";
}

size_t ProgressCount(const std::vector<Event>& events) {
  size_t n = 0;
  for (const Event& e : events) n += e.code == InstallEventCode::DL_CODE_PROGRESS ? 1 : 0;
  return n;
}

// Returns the last match, or nullptr. The pointer points into events and stays valid only while
// that vector is unchanged.
const Event* Last(const std::vector<Event>& events, int32_t code) {
  const Event* found = nullptr;
  for (const Event& e : events) {
    if (e.code == code) found = &e;
  }
  return found;
}

std::string Describe(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events) {
    char line[128];
    // 128 bytes hold the numeric prefix; the text is appended separately as UTF-8.
    std::snprintf(line, sizeof(line), "%.0fms %d %g ", e.ms, e.code, e.value);
    text += line + Utils::WideToNarrow(e.text, CP_UTF8) + "\n";
  }
  return text;
}

int ThreadCount() {
  // GoogleTest starts a watcher thread, which lives as long as the thread it
  // watches, the first time a thread pushes a trace: start the caller's now,
  // or a first SCOPED_TRACE after one count would look like a leaked worker.
  { testing::ScopedTrace warmUp(__FILE__, __LINE__, ""); }
  using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  // Resolved once and cached. If the export is missing, query is null and every thread counts as
  // ours.
  static const auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  // The executable's image spans from its module base to base plus SizeOfImage from the PE
  // optional header. A start address outside that span belongs to a system library.
  const auto* image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const BYTE* imageEnd = image + headers->OptionalHeader.SizeOfImage;

  const Utils::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  // -1 signals that no snapshot could be taken.
  if (!snapshot) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != self) continue;
    bool ours = true;  // counted when its start cannot be told
    const Utils::UniqueHandle thread(::OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
    if (thread) {
      const BYTE* start = nullptr;
      // A zero status means start was filled in.
      if (query && query(thread.get(), kThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) == 0) {
        ours = start >= image && start < imageEnd;
      }
    }
    count += ours ? 1 : 0;
  }
  return count;
}

// Takes a thread count before starting the downloader, then waits for the case's event and pause.
// It expects extra threads while the downloader runs and a destructor that returns within 2500 ms.
// After a further 300 ms it checks that no event arrived and that the thread count is back down.
void ExpectStopsAtOnce(const std::function<std::unique_ptr<CDownloader>()>& make, EventLog& log, const StopCase& c) {
  const int threadsBefore = ThreadCount();
  std::unique_ptr<CDownloader> downloader = make();
  downloader->Start();
  if (c.waitFor) {
    // On timeout the fatal assertion returns from this helper only, and the unique_ptr still
    // destroys the downloader.
    ASSERT_TRUE(log.WaitFor(c.waitFor, 90000));
  }
  ::Sleep(c.delayMs);
  EXPECT_GT(ThreadCount(), threadsBefore) << "the workers are seen while they run";
  const size_t eventsBefore = log.Count();
  const ULONGLONG begin = ::GetTickCount64();
  downloader.reset();
  EXPECT_LT(::GetTickCount64() - begin, 2500u) << "the destructor stops the transfer instead of waiting for its end";
  ::Sleep(300);
  EXPECT_EQ(log.Count(), eventsBefore) << "no event after destruction";
  EXPECT_LE(ThreadCount(), threadsBefore) << "every worker thread has ended";
}

}  // namespace dltest

namespace Download {

// kNames is indexed by the failure's integer value, so its order must follow the enum; a curl
// failure also prints its numeric code.
void PrintTo(const Result& result, std::ostream* out) {
  static const char* const kNames[] = {"ok",        "curl",       "pending", "part file",
                                       "no handle", "no package", "no room", "no path"};
  *out << kNames[static_cast<int>(result.failure)];
  if (result.failure == Failure::kCurl) *out << " " << static_cast<int>(result.curl);
}

}  // namespace Download
