#pragma once
// What the end-to-end tests share: the real download server on loopback,
// the headless driver run as a child program and read from its event lines,
// the NSIS demo package's own events, and a clean machine for every case.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "config/install_config.h"
#include "flow/preinstall_checks.h"
#include "install/child_output_reader.h"
#include "install/download_installer.h"
#include "install/event_recorder.h"
#include "install/install_records.h"
#include "install/paths.h"
#include "install/test_support.h"
#include "net/curl_easy.h"
#include "utils/contained_path.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/held_file.h"
#include "utils/process.h"
#include "utils/registry.h"
#include "utils/text.h"
#include "utils/work_folder.h"

namespace e2etest {

using E = RecordedEvent;
using namespace std::chrono_literals;

inline std::wstring Port() {
  const char* port = std::getenv("LUMAVOX_HTTP_PORT");
  return Utils::NarrowToWide(port ? port : "0", 65001);
}

// The demo package through the server's redirect chain, its MD5 in the final
// URL; opts are further server options.
inline std::wstring PackageUrl(const std::wstring& id, const std::wstring& opts = L"") {
  return L"http://127.0.0.1:" + Port() + L"/dl/file=package,id=" + id + (opts.empty() ? L"" : L"," + opts) +
         L"/software/206";
}

inline size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The server's request log of one case, one request a line.
inline std::vector<std::string> RequestLog(const std::wstring& id) {
  std::string body;
  const UniqueCurlEasy easy(curl_easy_init());
  CURL* curl = easy.get();
  const std::string url =
      "http://127.0.0.1:" + Utils::WideToNarrow(Port(), 65001) + "/_log?id=" + Utils::WideToNarrow(id, 65001);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t lf = body.find('\n'); lf != std::string::npos; lf = body.find('\n', begin)) {
    if (lf > begin) lines.push_back(body.substr(begin, lf - begin));
    begin = lf + 1;
  }
  return lines;
}

inline std::wstring Unescape(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'%' && i + 2 < s.size()) {
      out += static_cast<wchar_t>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct DriverRun {
  DWORD exitCode = 0;
  std::vector<std::vector<std::wstring>> records;  // fields of each output line
  std::vector<E> events;
  std::wstring output;

  // The second field of the first line of that kind, or "<none>".
  std::wstring Value(const std::wstring& kind) const {
    for (const auto& r : records)
      if (r.size() > 1 && r[0] == kind) return r[1];
    return L"<none>";
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const E& e : events) codes.push_back(e.code);
    return codes;
  }
};

inline std::wstring DriverPath() { return test::BuildPath("tools/install_driver/install_driver.exe"); }

inline DriverRun RunDriver(const std::wstring& args) {
  DriverRun run;
  Utils::Process driver;
  driver.Launch(L"\"" + DriverPath() + L"\" " + args, Utils::SystemFolder());
  const int32_t utf8 = 65001;
  CChildOutputReader::Options options;
  options.idleWaitMs = 50;
  CChildOutputReader::Run(
      driver, utf8,
      [&](const std::wstring& chunk) {
        run.output += chunk;
        return 0;
      },
      options);
  ::WaitForSingleObject(driver.ProcessHandle(), INFINITE);
  run.exitCode = driver.ExitCode();
  size_t begin = 0;
  const std::wstring& out = run.output;
  while (begin < out.size()) {
    size_t lf = out.find(L'\n', begin);
    if (lf == std::wstring::npos) lf = out.size();
    std::vector<std::wstring> fields;
    size_t at = begin;
    for (size_t tab = out.find(L'\t', at); tab != std::wstring::npos && tab < lf; tab = out.find(L'\t', at)) {
      fields.push_back(Unescape(out.substr(at, tab - at)));
      at = tab + 1;
    }
    fields.push_back(Unescape(out.substr(at, lf - at)));
    if (fields[0] == L"event" && fields.size() >= 4)
      run.events.push_back({std::stoi(fields[1]), std::stod(fields[2]), fields[3]});
    run.records.push_back(fields);
    begin = lf + 1;
  }
  return run;
}

inline std::wstring Env(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return value;
}

inline std::wstring FirstLine(const std::wstring& text) { return text.substr(0, text.find(L'\n')); }

// A file opened without sharing, so nobody else can delete or read it.
inline Utils::UniqueFileHandle Lock(const std::wstring& path) {
  return Utils::UniqueFileHandle(
      ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

inline bool WaitForFile(const std::wstring& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!test::Exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The package's own events, as the demo package writes them for folder F.
inline std::vector<E> PackageEvents(const std::wstring& folder) {
  return {{2002, 0.05, L""},
          {2002, 0.25, L""},
          {2002, 0.5, L""},
          {2002, 0.75, L""},
          {2002, 1, L""},
          {3000, 0, folder},
          {3001, 0, folder + L"\\lumavoxapp.exe"},
          {3002, 0, folder + L"\\uninst.ep"},
          {3003, 0, folder + L"\\uninst.ep"},
          {3005, 1, L""},
          {3007, 3000, L""},
          {3008, 4294967295.0, L""},
          {2003, 0, L""}};
}

// Checks the download phase (1001, 1002 ..., 1003) at events[from...] and
// returns the index after it.
inline size_t ExpectDownload(const std::vector<E>& events, size_t from) {
  EXPECT_LT(from, events.size());
  if (from >= events.size()) return from;
  EXPECT_EQ(events[from].code, 1001);
  size_t i = from + 1;
  while (i < events.size() && events[i].code == 1002) ++i;
  EXPECT_LT(i, events.size());
  if (i < events.size()) {
    EXPECT_EQ(events[i], (E{1003, 0, L"LibCurl"}));
  }
  return i + 1;
}

inline void ExpectInstall(const std::vector<E>& events, size_t from, const std::wstring& folder) {
  std::vector<E> expected = {{2001, 0, L""}, {2002, 0, L""}};
  const std::vector<E> package = PackageEvents(folder);
  expected.insert(expected.end(), package.begin(), package.end());
  const std::vector<E> actual(events.begin() + std::min(from, events.size()), events.end());
  EXPECT_EQ(actual, expected);
}

inline std::wstring DesktopShortcut() { return Env(L"USERPROFILE") + L"\\Desktop\\Lumavox.lnk"; }
inline std::wstring QuickLaunchShortcut() {
  return Env(L"APPDATA") + L"\\Microsoft\\Internet Explorer\\Quick Launch\\Lumavox.lnk";
}

// The protected folder the installer works in here: elevated under Wine,
// which has no SystemTemp, that is the one in ProgramData.
inline std::wstring WorkRoot() {
  return Utils::WorkAreaQueries::System().programData() + L"\\" + Utils::kPrivateFolderName;
}

// A run's folder: "run-" and 32 hex digits, in the protected folder.
inline bool IsRunFolder(const std::wstring& folder) {
  const std::wstring parent = InstallPaths::ParentFolder(folder);
  const std::wstring name = InstallPaths::FileName(folder);
  return Utils::SamePath(parent, WorkRoot()) && name.size() == 36 && name.compare(0, 4, L"run-") == 0 &&
         name.find_first_not_of(L"0123456789ABCDEFabcdef", 4) == std::wstring::npos;
}

// The run folders in the protected folder now.
inline std::vector<std::wstring> RunFolders() {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW((WorkRoot() + L"\\run-*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do found.push_back(WorkRoot() + L"\\" + data.cFileName);
  while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return found;
}

// The program a recorded command line starts, without its quotes, and what
// follows it.
inline std::pair<std::wstring, std::wstring> SplitProgram(const std::wstring& line) {
  if (line.size() < 2 || line[0] != L'"') return {L"", line};
  const size_t close = line.find(L'"', 1);
  if (close == std::wstring::npos) return {L"", line};
  return {line.substr(1, close - 1), line.substr(close + 1)};
}

// The value of a "key=" line of a record, or "<none>".
inline std::wstring RecordValue(const std::wstring& record, const std::wstring& key) {
  size_t at = 0;
  while (at < record.size()) {
    size_t lf = record.find(L'\n', at);
    if (lf == std::wstring::npos) lf = record.size();
    if (record.compare(at, key.size() + 1, key + L"=") == 0)
      return record.substr(at + key.size() + 1, lf - at - key.size() - 1);
    at = lf + 1;
  }
  return L"<none>";
}

// Where the demo package's uninstaller writes its record: in the installed
// folder it removes.
inline std::wstring UninstallerRecord(const std::wstring& installedFolder) {
  return installedFolder + L"\\lumavoxapp_un_asa.exe.cmdline";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    root_ = test::FreshFolder(L"e2e");
    folder_ = root_ + L"\\Lumavox Apps\\lumavoxapp";
    ::DeleteFileW(DesktopShortcut().c_str());
    ::DeleteFileW(QuickLaunchShortcut().c_str());
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey); }

  // A run of the driver into folder_ with the rights given explicitly. A
  // product started by an earlier run must have ended: the installer does
  // not install over a running product.
  DriverRun Install(const std::wstring& id, const std::wstring& extra = L"") {
    for (int i = 0; i < 200 && FindProcessByName(kProductProcessName) != 0; ++i) ::Sleep(50);
    return RunDriver(L"\"-downloadurl=" + PackageUrl(id) + L"\" \"--dir=" + folder_ +
                     L"\" --desktop=true --quicklaunch=false --user-admin=true --process-admin=false --timeout=120 " +
                     extra);
  }

  std::wstring root_, folder_;
};

// ---------------------------------------------------------------------------
// The pipeline in this process

class Pipeline : public EndToEnd {
 protected:
  // The attempt the window would hand on, without rights; shortcuts: both
  // or neither.
  static InstallJob Job(const std::wstring& url, const std::wstring& folder, const std::wstring& oldUninstaller = L"",
                        const std::wstring& oldInstallDir = L"", bool shortcuts = false) {
    InstallJob job;
    job.url = url;
    job.installDir = folder;
    job.oldUninstallerPath = oldUninstaller;
    job.oldInstallDir = oldInstallDir;
    job.desktopShortcut = job.quickLaunchShortcut = shortcuts;
    job.userIsAdmin = job.processIsAdmin = false;
    return job;
  }

  CInstallConfig config_;
};

}  // namespace e2etest
