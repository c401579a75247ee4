// Headless install driver: runs the whole download-and-install job through
// the installer window's own flow, without the window (CHeadlessInstall, the
// same front end as the installer's -silent), and prints every event as it
// arrives. A developer's tool for trying a package and the tool the
// end-to-end tests drive, with what they need beyond the installer's
// switches: a verbatim folder, the rights and the old uninstaller given,
// no records, a transcript and a timeout. Prompts are answered as a user who does not
// retry would: "稍后再试" after a failed download, a close elsewhere.
//
//   install_driver.exe -downloadurl=URL [installer switches] [options]
//
// The installer's own switches (-downloadurl=, -downloadtype=, -instcmd=,
// ...) are applied as the installer applies them. Options:
//   --dir=FOLDER              install into FOLDER (default: the installer's
//                             default folder)
//   --custom-dir=FOLDER       FOLDER as chosen on the custom-install page
//                             (\lumavoxapp is added unless it is the default)
//   --desktop=true|false      desktop shortcut (default true)
//   --quicklaunch=true|false  quick-launch shortcut (default true)
//   --old-uninstaller=PATH    the installed version's uninstaller record; by
//                             default it comes from the registry record, as
//                             the window reads it ("" for none)
//   --user-admin=true|false, --process-admin=true|false
//                             the rights passed to the package (default: this
//                             machine's answers)
//   --no-records              do not write the install records
//   --work-place=FOLDER       make the protected work folder (with its run
//                             folder and the downloads kept between runs)
//                             in FOLDER instead of the system's place: runs
//                             side by side then keep nothing of each other
//   --timestamps              add the time of each event (FILETIME: 100 ns
//                             units since 1601, UTC) as a last field
//   --timeout=SECONDS         give up after this long (exit code 3)
//
// Output, UTF-8, one record per line, fields separated by tabs (control
// characters and "%" in texts are written as "%" and two hex digits, so a CR
// at the end of a text shows as %0D):
//   folder <folder>           old-uninstaller <path>
//   event <code> <value> <text> [<time>]
//   records settings|registry <folder> [failed <record> <system code>]
//                             launch <product>
//   prompt <name> [<text>]    (names: product-running, invalid-path,
//                             low-disk, poor-network, network-failure,
//                             install-failed, package-message)
//   result success|failure|timeout <code>   (code 0: nothing was started)
// Exit code: 0 installed, 1 failed, 2 bad arguments, 3 timed out.

// curl's headers bring in winsock2.h, which must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "app/headless_install.h"
#include "config/install_config.h"
#include "flow/install_flow.h"
#include "install/download_installer.h"
#include "install/install_records.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/text.h"
#include "utils/work_folder.h"

using namespace InstallEventCode;

namespace {

void Print(const std::wstring& line) {
  const std::string bytes = Utils::WideToNarrow(line + L"\n", CP_UTF8);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Control characters and "%" as "%" and two hex digits, so every record
// stays on one line and paths stay readable.
std::wstring Escape(const std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F || c == L'%') {
      out += L'%';
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Number(double value) {
  char text[64] = {};
  const auto result = std::to_chars(text, text + sizeof(text) - 1, value);
  *result.ptr = '\0';
  return Utils::NarrowToWide(text, CP_UTF8);
}

struct Options {
  std::map<std::wstring, std::wstring> values;  // "--name" -> value
  bool Has(const wchar_t* name) const { return values.count(name) != 0; }
  std::wstring Get(const wchar_t* name, const std::wstring& fallback = L"") const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

bool ParseBool(const std::wstring& text, bool& out) {
  if (text == L"true") return out = true, true;
  if (text == L"false") return out = false, true;
  return false;
}

// The records the flow writes, printed; with --no-records neither written
// nor the product started.
class DriverRecords : public InstallFlowRecords {
 public:
  explicit DriverRecords(bool write) : write_(write) {}
  InstallRecords::Written WriteSettings(const std::wstring& installedDir) override {
    if (!write_) return {};
    const InstallRecords::Written written = InstallFlowRecords::WriteSettings(installedDir);
    Print(L"records\tsettings\t" + Escape(installedDir) + Failure(written));
    return written;
  }
  InstallRecords::Written WriteRegistry(const std::wstring& installedDir,
                                        const std::wstring& uninstallerRecord) override {
    if (!write_) return {};
    const InstallRecords::Written written = InstallFlowRecords::WriteRegistry(installedDir, uninstallerRecord);
    Print(L"records\tregistry\t" + Escape(installedDir) + Failure(written));
    return written;
  }
  void LaunchProduct(const std::wstring& startUrl, const std::wstring& productExe, HWND window,
                     const Utils::PublisherPolicy& publisher) override {
    if (!write_) return;
    Print(L"launch\t" + Escape(productExe));
    InstallFlowRecords::LaunchProduct(startUrl, productExe, window, publisher);
  }

 private:
  // A record that could not be written: a tab, its name and the system's code.
  static std::wstring Failure(const InstallRecords::Written& written) {
    return written.ok() ? L"" : L"\tfailed\t" + Escape(written.record) + L"\t" + std::to_wstring(written.error);
  }

  bool write_;
};

// The job as the flow hands it on: the folder and the old uninstaller are
// printed before anything starts.
class DriverPipeline : public IInstallPipeline {
 public:
  explicit DriverPipeline(std::unique_ptr<IInstallPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  void SetInstallJob(const InstallJob& job) override {
    Print(L"folder\t" + Escape(job.installDir));
    Print(L"old-uninstaller\t" + Escape(job.oldUninstallerPath));
    pipeline_->SetInstallJob(job);
  }
  void Start() override { pipeline_->Start(); }
  std::wstring PackagePath() const override { return pipeline_->PackagePath(); }
  WorkFolderStatus PrepareWorkFolder() override { return pipeline_->PrepareWorkFolder(); }
  bool PackageRefused() const override { return pipeline_->PackageRefused(); }

 private:
  std::unique_ptr<IInstallPipeline> pipeline_;
};

int Usage(const std::wstring& problem) {
  Print(L"error\t" + Escape(problem));
  Print(
      L"usage: install_driver.exe -downloadurl=URL [--dir=FOLDER | --custom-dir=FOLDER] [--desktop=true|false]"
      L" [--quicklaunch=true|false] [--old-uninstaller=PATH] [--user-admin=true|false]"
      L" [--process-admin=true|false] [--no-records] [--work-place=FOLDER] [--timestamps] [--timeout=SECONDS]");
  return 2;
}

int Run(CInstallConfig& config) {
  // The installer's own switches, then the driver's options.
  config.ApplySwitches();
  Options options;
  {
    int argc = 0;
    const Utils::UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    for (int i = 1; argv && i < argc; ++i) {
      const std::wstring arg = argv.get()[i];
      if (arg.compare(0, 2, L"--") != 0) {
        if (arg.empty() || arg[0] != L'-') {
          return Usage(L"unknown argument " + arg);
        }
        continue;  // an installer switch
      }
      const size_t eq = arg.find(L'=');
      options.values[arg.substr(0, eq)] = eq == std::wstring::npos ? L"" : arg.substr(eq + 1);
    }
  }
  static const wchar_t* const kKnown[] = {
      L"--dir",           L"--custom-dir", L"--desktop",    L"--quicklaunch", L"--old-uninstaller", L"--user-admin",
      L"--process-admin", L"--no-records", L"--timestamps", L"--timeout",     L"--work-place"};
  for (const auto& [name, value] : options.values) {
    bool known = false;
    for (const wchar_t* k : kKnown) known = known || name == k;
    if (!known) return Usage(L"unknown option " + name);
  }
  if (config.DownloadUrl.empty()) return Usage(L"no download URL");

  HeadlessOptions run;
  run.askExisting = false;  // the registry record only decides the folder and the old uninstaller
  if (options.Has(L"--desktop") && !ParseBool(options.Get(L"--desktop"), run.desktopShortcut))
    return Usage(L"--desktop takes true or false");
  if (options.Has(L"--quicklaunch") && !ParseBool(options.Get(L"--quicklaunch"), run.quickLaunchShortcut))
    return Usage(L"--quicklaunch takes true or false");
  bool userIsAdmin = false, processIsAdmin = false;
  bool userIsAdminGiven = false, processIsAdminGiven = false;
  if (options.Has(L"--user-admin")) {
    if (!ParseBool(options.Get(L"--user-admin"), userIsAdmin)) return Usage(L"--user-admin takes true or false");
    userIsAdminGiven = true;
  }
  if (options.Has(L"--process-admin")) {
    if (!ParseBool(options.Get(L"--process-admin"), processIsAdmin))
      return Usage(L"--process-admin takes true or false");
    processIsAdminGiven = true;
  }
  if (options.Has(L"--timeout")) {
    const std::wstring t = options.Get(L"--timeout");
    wchar_t* end = nullptr;
    const unsigned long seconds = std::wcstoul(t.c_str(), &end, 10);
    if (t.empty() || *end != L'\0' || seconds == 0 || seconds > 86400) return Usage(L"--timeout takes seconds");
    run.timeoutMs = static_cast<uint32_t>(seconds * 1000);
  }
  const bool timestamps = options.Has(L"--timestamps");
  if (options.Has(L"--dir")) {
    run.folder = options.Get(L"--dir");
    if (run.folder.empty()) return Usage(L"invalid install folder");
  }
  if (options.Has(L"--custom-dir")) {
    run.folder = options.Get(L"--custom-dir");
    run.customFolder = true;
  }

  run.onEvent = [timestamps](int32_t code, double value, const std::wstring& text, uint64_t time) {
    std::wstring line = L"event\t" + std::to_wstring(code) + L"\t" + Number(value) + L"\t" + Escape(text);
    if (timestamps) line += L"\t" + std::to_wstring(time);
    Print(line);
  };
  run.onPrompt = [](InstallPrompt prompt, const std::wstring& text) {
    Print(std::wstring(L"prompt\t") + InstallPromptName(prompt) + (text.empty() ? L"" : L"\t" + Escape(text)));
  };
  run.onTimeout = [] {
    Print(L"result\ttimeout\t0");
    // The workers may wait for a child that never ends; do not wait for them.
    ::ExitProcess(3);
  };
  // The window would ask the user for another folder; a driver's argument
  // is refused before anything starts.
  bool folderRefused = false;
  const bool oldUninstallerGiven = options.Has(L"--old-uninstaller");
  const std::wstring oldUninstaller = options.Get(L"--old-uninstaller");
  run.beforeStart = [&](CInstallFlow& flow, const std::wstring& folder) {
    if (!userIsAdminGiven) userIsAdmin = flow.UserIsAdmin();
    if (!processIsAdminGiven) processIsAdmin = flow.ProcessIsAdmin();
    flow.SetRights(userIsAdmin, processIsAdmin);
    if (oldUninstallerGiven) flow.SetOldUninstallerPath(oldUninstaller);
    folderRefused = folder.empty() || !Utils::CreateDirectories(folder);
    if (folderRefused) Print(L"error\t" + Escape(L"invalid install folder " + folder));
    return !folderRefused;
  };

  DriverRecords flowRecords(!options.Has(L"--no-records"));
  // The rights given here go to the uninstaller's command line as well.
  InstallEnvironment environment = InstallEnvironment::System();
  environment.userIsAdmin = [&userIsAdmin] { return userIsAdmin; };
  environment.processIsAdmin = [&processIsAdmin] { return processIsAdmin; };
  if (options.Has(L"--work-place")) {
    Utils::WorkAreaQueries queries = Utils::WorkAreaQueries::System();
    queries.windowsFolder = [] { return std::wstring(); };  // no SystemTemp before it
    queries.programData = [place = options.Get(L"--work-place")] { return place; };
    environment.workFolder = [queries] { return Utils::CWorkFolder::Make(queries); };
  }
  InstallPipelineFactory pipeline = [inner =
                                         DownloadInstallerFactory(config, environment)](InstallEventCallback callback) {
    return std::unique_ptr<IInstallPipeline>(std::make_unique<DriverPipeline>(inner(std::move(callback))));
  };
  CHeadlessInstall install(flowRecords, config, PreinstallChecks::System(), pipeline);
  const HeadlessResult result = install.Run(run);
  if (folderRefused) return Usage(L"invalid install folder " + result.folder);
  const bool success = result.outcome == HeadlessOutcome::kInstalled;
  Print(std::wstring(L"result\t") + (success ? L"success" : L"failure") + L"\t" + std::to_wstring(result.code));
  return success ? 0 : 1;
}

}  // namespace

int wmain() {
  CInstallConfig config;
  config.CurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  const int code = Run(config);
  curl_global_cleanup();
  return code;
}
