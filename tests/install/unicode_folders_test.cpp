// Folder names outside the ANSI code page (1252 in the test prefix): the
// install folder, the temporary folder and the user's profile folders all
// named "用户\Ünï ☃". Every file the installer and its analytics touch there
// goes through the wide file calls; an ANSI form of such a path names no file.
#include "install/e2e_support.h"  // first: winsock2.h ahead of windows.h

#include "analytics/sdk/record_queue.h"
#include "analytics/sdk/record_sender.h"
#include "analytics/tracker/identity.h"
#include "analytics/tracker/native_track_logger.h"

using namespace e2etest;

namespace {

// The per-user shell folder values live under this key of HKEY_CURRENT_USER, and both the reads
// and the writes below go through the wide registry calls.
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A per-user shell folder pointed elsewhere while the test runs.
class ShellFolder {
 public:
  // Only a REG_EXPAND_SZ value is read, and it is left unexpanded (RRF_NOEXPAND), into a MAX_PATH
  // buffer of 520 bytes, so the destructor writes back the same text. had_ stays false when the
  // value is missing, has another type or does not fit. The new path is written either way.
  ShellFolder(const wchar_t* name, const std::wstring& path) : name_(name) {
    wchar_t old[MAX_PATH] = {};
    DWORD bytes = sizeof(old);
    had_ = ::RegGetValueW(HKEY_CURRENT_USER, kShellFolders, name, RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, old,
                          &bytes) == ERROR_SUCCESS;
    old_ = old;
    Set(path);
  }
  // The old value is put back only when one was read; otherwise the path set by the constructor
  // stays.
  ~ShellFolder() {
    if (had_) Set(old_);
  }
  ShellFolder(const ShellFolder&) = delete;
  ShellFolder& operator=(const ShellFolder&) = delete;

 private:
  // The byte count includes the terminating null, so a 10-character path is written as 22 bytes. A
  // failed write is reported through EXPECT_EQ and does not end the test.
  void Set(const std::wstring& value) {
    EXPECT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, name_, REG_EXPAND_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

// An environment variable of this process (and so of the driver it starts).
class EnvironmentValue {
 public:
  // The old value is read before the new one is set. The destructor removes the variable when that
  // old value was empty and restores it otherwise.
  EnvironmentValue(const wchar_t* name, const std::wstring& value) : name_(name), old_(Env(name)) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentValue() { ::SetEnvironmentVariableW(name_, old_.empty() ? nullptr : old_.c_str()); }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
};

// Gives the UTF-8 form of a wide string, so paths keep their characters in failure messages and in
// the narrow analytics calls.
std::string Utf8(const std::wstring& text) { return Utils::WideToNarrow(text, 65001); }

class UnicodeFolders : public EndToEnd {
 protected:
  // TMP and TEMP both point to the new Temp folder, since GetTempPathW consults TMP before TEMP.
  // Only Temp is created here; Roaming and Local are merely named in APPDATA and in the two shell
  // folder values.
  void SetUp() override {
    EndToEnd::SetUp();
    base_ = root_ + L"\\用户\\Ünï ☃";
    folder_ = base_ + L"\\lumavoxapp";
    ASSERT_TRUE(Utils::CreateDirectories(base_ + L"\\Temp"));
    temp_ = std::make_unique<EnvironmentValue>(L"TEMP", base_ + L"\\Temp");
    tmp_ = std::make_unique<EnvironmentValue>(L"TMP", base_ + L"\\Temp");
    appData_ = std::make_unique<EnvironmentValue>(L"APPDATA", base_ + L"\\Roaming");
    roaming_ = std::make_unique<ShellFolder>(L"AppData", base_ + L"\\Roaming");
    local_ = std::make_unique<ShellFolder>(L"Local AppData", base_ + L"\\Local");
  }
  // The overrides are undone in the reverse order of their creation, and before the base teardown
  // rather than when the fixture object is destroyed after it.
  void TearDown() override {
    local_.reset();
    roaming_.reset();
    appData_.reset();
    tmp_.reset();
    temp_.reset();
    EndToEnd::TearDown();
  }

  std::wstring base_;
  std::unique_ptr<EnvironmentValue> temp_, tmp_, appData_;
  std::unique_ptr<ShellFolder> roaming_, local_;
};

TEST_F(UnicodeFolders, EveryDownloaderInstallsAndUpdatesThere) {
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, temp);
  // rfind at position 0 is a prefix test. The trailing backslash matches the one GetTempPathW ends
  // its result with, and MAX_PATH + 1 is the most GetTempPathW can fill.
  ASSERT_EQ(std::wstring(temp).rfind(base_ + L"\\Temp\\", 0), 0u) << Utf8(temp);
  // The first run installs; each later one removes the version before
  // through its uninstaller copy in the run's protected folder.
  for (const wchar_t* type : {L"1", L"2", L"3"}) {
    SCOPED_TRACE("DownloadType " + Utf8(type));
    // This is read before the run. The first pass finds no uninst.ep and installs, while the
    // passes for types 2 and 3 find the one left by the pass before and count as updates.
    const bool update = test::Exists(folder_ + L"\\uninst.ep");
    const DriverRun run = Install(std::wstring(L"unicode-") + type, std::wstring(L"-downloadtype=") + type);
    ASSERT_EQ(run.exitCode, 0u) << Utf8(run.output);
    EXPECT_EQ(run.Value(L"result"), L"success");
    const std::vector<int32_t> codes = run.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 1003), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 1005), codes.end()) << "no downloader started over";
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 1006), codes.end()) << "no fallback to another downloader";
    EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
    EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
    // launched.log is deleted at the end of each pass, so each pass waits for a file written by
    // its own run.
    ASSERT_TRUE(WaitForFile(folder_ + L"\\launched.log", 20s)) << "the product was not started";

    EXPECT_EQ(test::Reg(L"InstallPath"), folder_);
    EXPECT_EQ(test::Reg(L"UnInstallEp"), folder_ + L"\\uninst.ep");
    const std::wstring settings = folder_ + L"\\set.ini";
    EXPECT_EQ(test::Ini(settings, L"Install", L"AppName"), L"lumavoxapp");
    const std::wstring analyticsIni = base_ + L"\\Roaming\\ZeltoData\\lumavoxapp\\ZTAnalytics.ini";
    EXPECT_EQ(test::Ini(settings, L"Install", L"ZTAnalyticsIni"), analyticsIni);
    // Only the length of UpdateTime is checked, not its value.
    EXPECT_EQ(test::Ini(analyticsIni, L"Init", L"UpdateTime").size(), 19u);

    // On a fresh install the driver reports an empty old-uninstaller value.
    EXPECT_EQ(run.Value(L"old-uninstaller"), update ? folder_ + L"\\uninst.ep" : L"");
    if (update) {
      // The copy ran from a run folder of the protected folder, which is
      // gone with it; it was told the installed folder.
      const auto [copy, options] = SplitProgram(FirstLine(test::ReadUtf8(UninstallerRecord(folder_))));
      EXPECT_TRUE(IsRunFolder(InstallPaths::ParentFolder(copy))) << Utf8(copy);
      EXPECT_FALSE(test::Exists(copy));
      EXPECT_EQ(options, L" /S -adminact=true -authorizationact=false -console=show _?=" + folder_);
    }
    ::DeleteFileW((folder_ + L"\\launched.log").c_str());
  }
}

TEST_F(UnicodeFolders, AnalyticsFilesLiveThere) {
  using namespace zelto::analytics;
  const std::string app = "lumavoxapp.downloader";
  // Paths go in and come out as UTF-8. The data folder found lies under the Local shell folder set
  // in SetUp.
  const AnalyticsPaths paths = LocateAnalyticsFiles(Utf8(root_ + L"\\Set.ini"), app, OsVersion{true, 10, 0, 19045});
  const std::wstring data = base_ + L"\\Local\\ZTLocal\\lumavoxapp.downloader\\";
  ASSERT_EQ(paths.dataFolder, Utf8(data));
  EXPECT_TRUE(test::Exists(data));

  const Identity first = LoadIdentity(paths.iniPath);
  EXPECT_TRUE(test::Exists(data + L"lumavoxapp.downloader_ZTSConfigure.ini"));
  // A second load must read back the same distinct id from the configure file the first load
  // wrote, through the non-ANSI path.
  EXPECT_EQ(LoadIdentity(paths.iniPath).distinctId, first.distinctId) << "the identity was not kept";

  const NativeTrackLogger logger(paths.logPath);
  EXPECT_TRUE(logger.isOpen());
  EXPECT_TRUE(test::Exists(data + L"lumavoxapp.downloader_ZTSLog.txt"));

  const std::string record = R"({"event":"unicode"})";
  {
    // The inner scope ends this queue before the next one opens the same staging file, so whatever
    // the second queue sees was written by the first.
    collect::RecordQueue queue(paths.stagingPath, std::make_unique<collect::RecordSender>("http://127.0.0.1:1/sa"));
    queue.Add(record);
    ASSERT_TRUE(queue.Stage());
  }
  EXPECT_TRUE(test::Exists(data + L"lumavoxapp.downloader_ZTSStaging.txt"));
  collect::RecordQueue next(paths.stagingPath, std::make_unique<collect::RecordSender>("http://127.0.0.1:1/sa"));
  ASSERT_TRUE(next.Stage());
  // The second queue added nothing of its own yet holds exactly the one record, so the staging
  // file was read back from the Unicode folder.
  EXPECT_EQ(next.Records(), std::vector<std::string>{record});
}

}  // namespace
