// Install records against Wine's real registry and real INI files, with the
// machine's answers (rights, folders, clock, executable) given by the test.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "install/install_records.h"
#include "install/test_support.h"
#include "utils/folders.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

// Creates or overwrites the file with a one-byte body, so a test can make a record file exist
// without caring what it holds.
void Touch(const std::wstring& path) { test::WriteBytes(path, "x"); }

// Wipes the installer's registry key around each test and gives each test a fresh folder tree. The
// fields below are read live by the lambdas from Env(), so a test may change rights or folders and
// then build another InstallRecords that sees the new values.
class Records : public ::testing::Test {
 protected:
  // Deleting the key first means every test starts with no record, even if an earlier test stopped
  // before its TearDown ran.
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    root_ = test::FreshFolder(L"records");
    // These paths are only names under root_ and need not exist; the tests that write there create
    // the folders they need.
    appData_ = root_ + L"\\AppData\\Roaming";
    programFilesX86_ = root_ + L"\\Program Files (x86)";
    programFiles_ = root_ + L"\\Program Files";
    documents_ = root_ + L"\\Public\\Documents";
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey); }

  // The callbacks capture this rather than copies of the fields, so each call reports the
  // fixture's current values. The executable path and the clock are fixed, so the values written
  // from them can be compared exactly.
  InstallEnvironment Env() {
    InstallEnvironment env;
    env.userIsAdmin = [this] { return userIsAdmin_; };
    env.processIsAdmin = [this] { return processIsAdmin_; };
    // Only APPDATA is answered; any other variable reads as empty, and a cleared appData_ stands
    // for the variable being unset.
    env.environmentVariable = [this](const wchar_t* name) {
      return std::wstring(name) == L"APPDATA" ? appData_ : std::wstring();
    };
    // An empty answer, whether for an unknown ID or a cleared field, is how the tests model a
    // folder the machine lacks.
    env.specialFolder = [this](int csidl) {
      if (csidl == CSIDL_PROGRAM_FILESX86) return programFilesX86_;
      if (csidl == CSIDL_PROGRAM_FILES) return programFiles_;
      if (csidl == CSIDL_COMMON_DOCUMENTS) return documents_;
      return std::wstring();
    };
    env.executablePath = [] { return std::wstring(L"C:\\Downloads\\Lumavox_Setup_1.7.9.exe"); };
    // This fixed time is what appears as "2021-03-04 05:06:07" in the analytics INI.
    env.localTime = [] {
      SYSTEMTIME t{};
      t.wYear = 2021, t.wMonth = 3, t.wDay = 4, t.wHour = 5, t.wMinute = 6, t.wSecond = 7;
      return t;
    };
    env.workFolder = [] { return Utils::CWorkFolder::Made(); };
    // The opener and the starter record instead of acting. The show mode tells which one was
    // called: SW_SHOWMAXIMIZED for an address, SW_SHOWNORMAL for the product.
    env.openUrl = [this](const std::wstring& url) {
      opened_.emplace_back(url, SW_SHOWMAXIMIZED);
      return true;
    };
    // The held-file argument is ignored; only the executable path is recorded.
    env.startProduct = [this](const std::wstring& exe, const Utils::HeldFile*) {
      opened_.emplace_back(exe, SW_SHOWNORMAL);
      return true;
    };
    return env;
  }

  std::wstring root_, appData_, programFilesX86_, programFiles_, documents_;
  bool userIsAdmin_ = false;
  bool processIsAdmin_ = false;
  std::vector<std::pair<std::wstring, int>> opened_;
};

// With no key, both fields are empty. InstallPath alone gives uninst.ep inside it. An empty
// UnInstallEp falls back to that same derived path, and a non-empty one replaces it.
TEST_F(Records, ReadExistingNamesTheRecordOrItsDefault) {
  InstallRecords records(Env());
  InstallRecords::Existing none = records.ReadExisting();
  EXPECT_EQ(none.installDir, L"");
  EXPECT_EQ(none.uninstallerPath, L"");

  Utils::WriteRegString(L"InstallPath", L"D:\\P");
  EXPECT_EQ(records.ReadExisting().uninstallerPath, L"D:\\P\\uninst.ep");
  Utils::WriteRegString(L"UnInstallEp", L"");
  EXPECT_EQ(records.ReadExisting().uninstallerPath, L"D:\\P\\uninst.ep");
  Utils::WriteRegString(L"UnInstallEp", L"E:\\Q\\uninst.ep");
  EXPECT_EQ(records.ReadExisting().uninstallerPath, L"E:\\Q\\uninst.ep");

  // A value of another type is no record.
  HKEY key = nullptr;
  // The key exists at this point because WriteRegString created it; KEY_SET_VALUE is enough to
  // overwrite one value.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD number = 7;
  ::RegSetValueExW(key, L"InstallPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  ::RegCloseKey(key);
  // A REG_DWORD under the same name is ignored, so installDir reads as empty rather than as some
  // text.
  EXPECT_EQ(records.ReadExisting().installDir, L"");
}

// Only an admin user in an elevated process with APPDATA set gets the folder under APPDATA.
// Otherwise the x86 Program Files folder is chosen, then Program Files, and with neither the bare
// product folder name is returned as a relative path.
TEST_F(Records, DefaultInstallDirFollowsRightsAndFolders) {
  struct Case {
    const char* name;
    bool user, process, appData, x86, programFiles;
    std::wstring expected;
  };
  const Case cases[] = {
      {"admin_elevated", true, true, true, true, true, appData_ + L"\\sorvane\\lumavoxapp"},
      {"admin_not_elevated", true, false, true, true, true, programFilesX86_ + L"\\lumavoxapp"},
      {"elevated_not_admin", false, true, true, true, true, programFilesX86_ + L"\\lumavoxapp"},
      {"admin_elevated_no_appdata", true, true, false, true, true, programFilesX86_ + L"\\lumavoxapp"},
      {"no_x86_folder", false, false, true, false, true, programFiles_ + L"\\lumavoxapp"},
      {"no_program_files", false, false, true, false, false, L"lumavoxapp"},
  };
  // These keep the real paths, so each case can blank or restore a field before calling Env().
  const std::wstring appData = appData_, x86 = programFilesX86_, pf = programFiles_;
  for (const Case& c : cases) {
    userIsAdmin_ = c.user;
    processIsAdmin_ = c.process;
    appData_ = c.appData ? appData : L"";
    programFilesX86_ = c.x86 ? x86 : L"";
    programFiles_ = c.programFiles ? pf : L"";
    InstallRecords records(Env());
    const InstallRecords::DefaultDir d = records.DefaultInstallDir(records.ReadExisting());
    EXPECT_EQ(d.folder, c.expected) << c.name;
    // DefaultDir also passes on the two rights it consulted, as the callbacks reported them.
    EXPECT_EQ(d.userIsAdmin, c.user) << c.name;
    EXPECT_EQ(d.processIsAdmin, c.process) << c.name;
  }
}

// InstallPath points at an existing folder, but without uninst.ep inside it the default stays the
// Program Files choice. Once that file exists, the recorded folder is reused.
TEST_F(Records, DefaultInstallDirReinstallsInPlaceOnlyWhenTheRecordFileExists) {
  const std::wstring installed = root_ + L"\\Old Place";
  ::CreateDirectoryW(installed.c_str(), nullptr);
  Utils::WriteRegString(L"InstallPath", installed);
  InstallRecords records(Env());

  InstallRecords::Existing existing = records.ReadExisting();
  EXPECT_EQ(records.DefaultInstallDir(existing).folder, programFilesX86_ + L"\\lumavoxapp");
  // The uninstaller path is derived from InstallPath even while its file is absent.
  EXPECT_EQ(existing.uninstallerPath, installed + L"\\uninst.ep");  // still passed on

  Touch(installed + L"\\uninst.ep");
  EXPECT_EQ(records.DefaultInstallDir(records.ReadExisting()).folder, installed);
}

TEST_F(Records, CustomInstallDirAppendsTheProductFolderUnlessItIsTheDefault) {
  InstallRecords records(Env());
  const InstallRecords::Existing none;
  const std::wstring def = programFilesX86_ + L"\\lumavoxapp";
  EXPECT_EQ(records.CustomInstallDir(L"D:\\Tools", none), L"D:\\Tools\\lumavoxapp");
  EXPECT_EQ(records.CustomInstallDir(L"D:\\", none), L"D:\\lumavoxapp");
  EXPECT_EQ(records.CustomInstallDir(def, none), def);
  std::wstring upper = def + L"\\";
  // Every character is upper-cased, drive letter included, so the comparison must ignore case over
  // the whole path.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(records.CustomInstallDir(upper, none), def);
  EXPECT_TRUE(records.IsDefaultInstallDir(upper, none));
  // The parent of the default folder is not the default, so it would get the product folder name
  // appended.
  EXPECT_FALSE(records.IsDefaultInstallDir(programFilesX86_, none));
}

// KeepsOldVersion is true only when the target is the installed folder (a trailing backslash is
// ignored) and that folder's settings file has [Uninstall] IsOverride exactly "false". "False", a
// missing key, "true", another folder or an empty installed folder all give false.
TEST_F(Records, KeepsOldVersionOnlyForTheInstalledFolderThatSaysFalse) {
  const std::wstring installed = root_ + L"\\installed";
  const std::wstring other = root_ + L"\\other";
  ::CreateDirectoryW(installed.c_str(), nullptr);
  ::CreateDirectoryW(other.c_str(), nullptr);
  InstallRecords records(Env());
  struct Case {
    const char* name;
    const wchar_t* isOverride;  // null: no key
    std::wstring target, installedDir;
    bool keeps;
  };
  const Case cases[] = {
      {"false", L"false", installed, installed, true},
      {"false_other_spelling", L"False", installed, installed, false},
      {"missing", nullptr, installed, installed, false},
      {"true", L"true", installed, installed, false},
      {"other_folder", L"false", other, installed, false},
      {"no_installed_folder", L"false", installed, L"", false},
      {"same_folder_other_spelling", L"false", installed + L"\\", installed, true},
  };
  for (const Case& c : cases) {
    // Both folders' files are reset and refilled for each case, so nothing carries over from the
    // previous case. In other_folder both files say "false", which shows that the target must
    // match the installed folder, not merely hold the value.
    for (const std::wstring& folder : {installed, other}) {
      ::DeleteFileW(InstallRecords::SettingsFile(folder).c_str());
      if (c.isOverride)
        ::WritePrivateProfileStringW(L"Uninstall", L"IsOverride", c.isOverride,
                                     InstallRecords::SettingsFile(folder).c_str());
    }
    EXPECT_EQ(records.KeepsOldVersion(c.target, c.installedDir), c.keeps) << c.name;
  }
}

// InstallPath is always written. UnInstallEp changes only to a file that exists: the reported path
// when present, or, with none reported, uninst.ep in the folder when present. A reported file that
// is missing (while uninst.ep is also absent) leaves the old value.
TEST_F(Records, WriteRegistryNamesOnlyAnUninstallerRecordThatExists) {
  const std::wstring installed = root_ + L"\\installed";
  ::CreateDirectoryW(installed.c_str(), nullptr);
  InstallRecords records(Env());

  Utils::WriteRegString(L"UnInstallEp", L"C:\\old\\uninst.ep");
  EXPECT_TRUE(records.WriteRegistry(installed, L"").ok());
  EXPECT_EQ(test::Reg(L"InstallPath"), installed);
  EXPECT_EQ(test::Reg(L"UnInstallEp"), L"C:\\old\\uninst.ep");

  records.WriteRegistry(installed, installed + L"\\reported.ep");  // reported but not there
  EXPECT_EQ(test::Reg(L"UnInstallEp"), L"C:\\old\\uninst.ep");

  Touch(installed + L"\\uninst.ep");
  records.WriteRegistry(installed, L"");
  EXPECT_EQ(test::Reg(L"UnInstallEp"), installed + L"\\uninst.ep");

  Touch(installed + L"\\reported.ep");
  records.WriteRegistry(installed, installed + L"\\reported.ep");
  EXPECT_EQ(test::Reg(L"UnInstallEp"), installed + L"\\reported.ep");

  // An empty folder is still written, as an empty InstallPath.
  records.WriteRegistry(L"", L"");
  EXPECT_EQ(test::Reg(L"InstallPath"), L"");
}

// set.ini gets the setup executable's bare file name, the product name, a 32-hex-digit DeviceID
// and the analytics INI path. That INI is seeded with the clock's time as UpdateTime.
TEST_F(Records, WriteSettingsWritesSettingsAndSeedsTheAnalyticsIni) {
  const std::wstring installed = root_ + L"\\installed";
  ::CreateDirectoryW(installed.c_str(), nullptr);
  InstallRecords records(Env());
  const std::wstring settings = installed + L"\\set.ini";
  const std::wstring analyticsIni = appData_ + L"\\ZeltoData\\lumavoxapp\\ZTAnalytics.ini";

  EXPECT_TRUE(records.WriteSettings(installed).ok());
  EXPECT_EQ(test::Ini(settings, L"Install", L"APPStore"), L"Lumavox_Setup_1.7.9.exe");
  EXPECT_EQ(test::Ini(settings, L"Install", L"AppName"), L"lumavoxapp");
  const std::wstring first = test::Ini(settings, L"Install", L"DeviceID");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of(L"0123456789ABCDEFabcdef"), std::wstring::npos);
  EXPECT_EQ(test::Ini(settings, L"Install", L"ZTAnalyticsIni"), analyticsIni);
  EXPECT_EQ(test::Ini(analyticsIni, L"Init", L"UpdateTime"), L"2021-03-04 05:06:07");

  // A second call draws a new DeviceID instead of keeping the one already in the file.
  records.WriteSettings(installed);
  const std::wstring second = test::Ini(settings, L"Install", L"DeviceID");
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
}

TEST_F(Records, AnalyticsFolderFallsBackToSharedDocumentsAndMayBeImpossible) {
  const std::wstring installed = root_ + L"\\installed";
  ::CreateDirectoryW(installed.c_str(), nullptr);
  const std::wstring settings = installed + L"\\set.ini";

  // With APPDATA unset, the analytics folder moves under the shared Documents folder.
  appData_.clear();
  InstallRecords records(Env());
  EXPECT_EQ(records.AnalyticsDataDir(), documents_ + L"\\ZeltoData\\lumavoxapp");

  // The data folder cannot be made under a file: the three [Install] values
  // are still written, the analytics path is not.
  Touch(root_ + L"\\blocker");
  // APPDATA now names a file, so the data folder below it cannot be created.
  appData_ = root_ + L"\\blocker";
  InstallRecords blocked(Env());
  const InstallRecords::Written written = blocked.WriteSettings(installed);
  // The failure is reported with a nonzero code and names the folder that could not be made, while
  // the other three [Install] values are still in place.
  EXPECT_NE(written.error, 0u);
  EXPECT_EQ(written.record, root_ + L"\\blocker\\ZeltoData\\lumavoxapp");
  EXPECT_EQ(test::Ini(settings, L"Install", L"AppName"), L"lumavoxapp");
  EXPECT_EQ(test::Ini(settings, L"Install", L"DeviceID").size(), 32u);
  EXPECT_EQ(test::Ini(settings, L"Install", L"ZTAnalyticsIni"), L"<missing>");
}

// Writes that really fail tell which record and the system's code.
TEST_F(Records, WriteFailuresNameTheRecordAndTheSystemsCode) {
  InstallRecords records(Env());
  {
    // A folder planted where the settings file goes.
    const std::wstring installed = root_ + L"\\planted";
    // A folder named set.ini makes the first INI write fail with access denied. The record names
    // the file and its first key, APPStore.
    ASSERT_TRUE(Utils::CreateDirectories(installed + L"\\set.ini"));
    const InstallRecords::Written written = records.WriteSettings(installed);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written.record, installed + L"\\set.ini APPStore");
  }
  {
    // The installed folder is gone.
    const std::wstring installed = root_ + L"\\gone";
    // The folder is never created, so the same first write fails with path not found.
    const InstallRecords::Written written = records.WriteSettings(installed);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(written.record, installed + L"\\set.ini APPStore");
  }
  {
    // The record's key lets everyone read it and nobody write it.
    ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", L"C:\\before"));
    // The security string grants everyone key-read only. Full access is restored before the
    // expectations, so TearDown can still delete the key whichever check fails.
    ASSERT_TRUE(test::SetKeySecurity(L"D:P(A;;KR;;;WD)"));
    const InstallRecords::Written written = records.WriteRegistry(root_, L"");
    EXPECT_TRUE(test::SetKeySecurity(L"D:P(A;;KA;;;WD)"));
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written.record, L"InstallPath");
    // The refused write leaves the previous value in place.
    EXPECT_EQ(test::Reg(L"InstallPath"), L"C:\\before");
  }
}

// The start address comes from the package's output, which its command
// line (so an unelevated caller) can shape: only a web address is opened,
// through the opener that starts as the desktop user; the product starts
// after it whatever the address was.
TEST_F(Records, LaunchProductOpensOnlyAWebAddressAndThenTheProduct) {
  // The product file exists, so LaunchProduct goes on to start it after the address.
  const std::wstring exe = root_ + L"\\lumavoxapp.exe";
  Touch(exe);
  // Only http or https addresses with a host are opened, and the scheme is matched regardless of
  // case. Files, paths, shares, other schemes, empty or host-less addresses, and any blank, quote
  // or tab are refused.
  const struct {
    const wchar_t* url;
    bool opened;
  } cases[] = {
      {L"https://lumavox.example/welcome", true},
      {L"http://lumavox.example/welcome?from=setup&v=1.7.9", true},
      {L"HTTPS://LUMAVOX.EXAMPLE/", true},
      {L"file:///C:/Windows/System32/calc.exe", false},
      {L"C:\\Users\\Public\\welcome.html", false},
      {L"C:\\Program Files\\lumavoxapp\\x.exe", false},
      {L"mailto:someone@example.com", false},
      {L"\\\\server\\share\\x.exe", false},
      {L"", false},
      {L"http:", false},
      {L"https://", false},
      {L"https:///C:/x.exe", false},
      {L"javascript:alert(1)", false},
      // Nothing may end the address early on the opener's command line.
      {L"http://lumavox.example/a b", false},
      {L"http://lumavox.example/\" C:\\x.exe", false},
      {L"http://lumavox.example/\tx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utils::WideToNarrow(c.url, CP_UTF8));
    opened_.clear();
    // A fresh records object for each case, with no held file and a default publisher policy.
    InstallRecords(Env()).LaunchProduct(c.url, exe, nullptr, Utils::PublisherPolicy());
    std::vector<std::pair<std::wstring, int>> expected;
    // The address, when accepted, must come first, and the product follows in every case.
    if (c.opened) expected.emplace_back(c.url, SW_SHOWMAXIMIZED);
    expected.emplace_back(exe, SW_SHOWNORMAL);
    EXPECT_EQ(opened_, expected);
  }
  // No product there: the address alone.
  opened_.clear();
  // With the product file missing, only the address is recorded and nothing is started.
  InstallRecords(Env()).LaunchProduct(L"https://lumavox.example/", root_ + L"\\missing.exe", nullptr,
                                      Utils::PublisherPolicy());
  EXPECT_EQ(opened_.size(), 1u);
}

}  // namespace
