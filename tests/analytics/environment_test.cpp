// Machine facts, file locations and the stored identity.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <regex>

#include "analytics/collector_client.h"
#include "analytics/tracker/environment.h"
#include "analytics/tracker/identity.h"
#include "utils/text.h"

using namespace zelto::analytics;
using namespace testing_analytics;

namespace {

// Each row gives a version record, the 64-bit flag and the R2 flag. An invalid record or a major
// below 5 reads "XP-". Version 5.2 with the 64-bit flag reads "XP64" whatever R2 says. An unknown
// minor under a known major gets a "+" suffix. Windows 10 builds from 22000 on read "11". The
// "-32" suffix appears only for 7 and 8, while Vista marks 64-bit instead. An unknown major such
// as 7 or 12 is spelled out as major.minor.build.
TEST(OsVersionText, TableWithInjectedVersionNumbers) {
  const struct {
    OsVersion v;
    bool is64, r2;
    const char* text;
  } cases[] = {
      {{false, 0, 0, 0}, true, false, "XP-"},
      {{true, 0, 0, 0}, true, false, "XP-"},
      {{true, 4, 90, 0}, false, false, "XP-"},
      {{true, 5, 0, 2195}, false, false, "2K"},
      {{true, 5, 1, 2600}, false, false, "XP"},
      {{true, 5, 2, 3790}, true, false, "XP64"},
      {{true, 5, 2, 3790}, true, true, "XP64"},
      {{true, 5, 2, 3790}, false, true, "Server 2003 R2"},
      {{true, 5, 2, 3790}, false, false, "Server 2003"},
      {{true, 5, 3, 0}, false, false, "XP+"},
      {{true, 6, 0, 6002}, true, false, "Vista64"},
      {{true, 6, 0, 6002}, false, false, "Vista"},
      {{true, 6, 1, 7601}, true, false, "7"},
      {{true, 6, 1, 7601}, false, false, "7-32"},
      {{true, 6, 2, 9200}, true, false, "8"},
      {{true, 6, 2, 9200}, false, false, "8-32"},
      {{true, 6, 3, 9600}, false, false, "8.1"},
      {{true, 6, 4, 0}, true, false, "8.1+"},
      {{true, 10, 0, 19045}, true, false, "10"},
      {{true, 10, 0, 21999}, false, false, "10"},
      {{true, 10, 0, 22000}, true, false, "11"},
      {{true, 10, 0, 26100}, false, false, "11"},
      {{true, 10, 1, 0}, true, false, "11+"},
      {{true, 7, 0, 1}, true, false, "7.0.1"},
      {{true, 12, 1, 30000}, true, false, "12.1.30000"},
  };
  // The streamed text names the failing row by its validity flag, its dotted version and its
  // 64-bit flag, because the expected text alone repeats across rows.
  for (const auto& c : cases) {
    EXPECT_EQ(OsVersionText(c.v, c.is64, c.r2), c.text)
        << c.v.valid << " " << c.v.major << "." << c.v.minor << "." << c.v.build << " 64:" << c.is64;
  }
}

// The product and its version are joined by a blank, "Mozilla/5.0" is glued to the parenthesis,
// and the third argument picks Win64 or Win32.
TEST(UserAgent, NoBlankAfterTheProductAndEndsWithSemicolonParenthesis) {
  EXPECT_EQ(UserAgentText("Windows", "10", true), "Mozilla/5.0(Windows 10; Win64;)");
  EXPECT_EQ(UserAgentText("Windows", "7", true), "Mozilla/5.0(Windows 7; Win64;)");
  EXPECT_EQ(UserAgentText("Windows", "7-32", false), "Mozilla/5.0(Windows 7-32; Win32;)");
}

// The test needs a 64-bit build and a primary display of 1280 by 1024, so it fails on other
// machines without any fault in the code.
TEST(MachineFacts, ThisSixtyFourBitProgramReportsASixtyFourBitSystem) {
  // IsWow64Process alone answers false for a 64-bit process.
  EXPECT_TRUE(Is64BitFlag());
  // ReadOsVersion reads the running system. Any system this build can run on has a major above 4,
  // which rules out the "XP-" fallback.
  const OsVersion v = ReadOsVersion();
  ASSERT_TRUE(v.valid);
  EXPECT_GT(v.major, 4u);
  const std::string text = CurrentOsVersionText();
  // CurrentOsVersionText is the table function applied to the read version, with the 64-bit flag
  // forced true and the system's own R2 flag.
  EXPECT_EQ(text, OsVersionText(v, true, HasServerR2Flag()));
  EXPECT_EQ(text.find("-32"), std::string::npos);
  EXPECT_EQ(UserAgentText(kOsName, text, Is64BitFlag()), "Mozilla/5.0(Windows " + text + "; Win64;)");
  const ScreenSize screen = PrimaryScreenSize();
  EXPECT_EQ(screen.width, 1280);  // the test display's size
  EXPECT_EQ(screen.height, 1024);
}

// An override containing an underscore is used as given and split at its first underscore, so
// "pt_BR_x" gives "pt" and "BR_x", and "_" gives two empty parts. An override without an
// underscore, such as "" or "fr", is ignored and the user's default locale is used instead.
TEST(Locale, OverrideWithUnderscoreElseTheUserDefault) {
  const struct {
    const char* override;
    const char* locale;
    const char* language;
    const char* country;
  } cases[] = {{"zh_CN", "zh_CN", "zh", "CN"}, {"pt_BR_x", "pt_BR_x", "pt", "BR_x"}, {"_", "_", "", ""}};
  for (const auto& c : cases) {
    const LocaleInfo l = CurrentLocale(c.override);
    EXPECT_EQ(l.locale, c.locale);
    EXPECT_EQ(l.language, c.language);
    EXPECT_EQ(l.country, c.country);
  }
  for (const char* noOverride : {"", "fr"}) {
    const LocaleInfo l = CurrentLocale(noOverride);
    EXPECT_FALSE(l.language.empty());
    EXPECT_FALSE(l.country.empty());
    // The default locale is rebuilt as language, underscore and country, so the language part
    // itself never holds an underscore.
    EXPECT_EQ(l.locale, l.language + "_" + l.country);
    EXPECT_EQ(l.language.find('_'), std::string::npos);
  }
}

// Asks the shell for the folder, creating it when absent (the TRUE argument), and converts the
// wide path to UTF-8 (code page 65001).
std::string SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  EXPECT_TRUE(::SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE));
  return Utils::WideToNarrow(path, 65001);
}

// A Set.ini with an [Install] ZTAnalyticsIni key names the identity ini. The key is honoured only
// when it is an absolute path naming a file inside the user's profile. Otherwise the files go to a
// default folder: local app data for version 10.0, common documents for 6.0 or an invalid version.
TEST(Paths, SetIniBesideTheProgramNamesTheIdentityIni) {
  ScratchDir dir("paths");
  const std::string settings = dir.path() + "Set.ini";
  const OsVersion ten{true, 10, 0, 19045};
  const OsVersion sixZero{true, 6, 0, 6002};
  const std::string app = "lumavox.layouttest";
  // The default data folder is the special folder, then ZTLocal, then the app name, ending in a
  // backslash.
  const std::string local = SpecialFolder(CSIDL_LOCAL_APPDATA) + "\\ZTLocal\\" + app + "\\";
  const std::string documents = SpecialFolder(CSIDL_COMMON_DOCUMENTS) + "\\ZTLocal\\" + app + "\\";
  // The configured path is spelled with forward slashes, while the expected folder uses
  // backslashes, so the function must normalise separators.
  std::string configured = dir.path() + "sub/dir/my.ini";
  std::replace(configured.begin(), configured.end(), '\\', '/');
  // Places outside the user's profile folder, however they are spelled.
  char profileBuffer[MAX_PATH] = {};
  ASSERT_TRUE(::SHGetSpecialFolderPathA(nullptr, profileBuffer, CSIDL_PROFILE, FALSE));
  const std::string profile = profileBuffer;
  // One path climbs out of the profile with "..". The sibling shares the profile's text as a
  // prefix but is a different folder. The last path sits under the system's temp folder.
  const std::string outside = profile + "\\..\\lumavox-outside-profile\\";
  const std::string sibling = profile + "2\\lumavox-outside-profile\\";
  const std::string windows = "C:\\windows\\temp\\lumavox-outside-profile\\";
  const struct {
    const char* value;  // null: no settings file
    std::string iniValue;
    OsVersion version;
    std::string dataFolder, iniPath;
  } cases[] = {
      {"", configured, ten, dir.path() + "sub\\dir\\", dir.path() + "sub\\dir\\my.ini"},
      {"", "my.ini", ten, local, local + app + "_ZTSConfigure.ini"},                      // bare name
      {"", dir.path() + "only-folder\\", ten, local, local + app + "_ZTSConfigure.ini"},  // no file name
      {"", "rel\\my.ini", ten, local, local + app + "_ZTSConfigure.ini"},                 // relative
      {"", outside + "my.ini", ten, local, local + app + "_ZTSConfigure.ini"},
      {"", sibling + "my.ini", ten, local, local + app + "_ZTSConfigure.ini"},
      {"", windows + "my.ini", ten, local, local + app + "_ZTSConfigure.ini"},
      {"", dir.path() + "..\\..\\..\\lumavox-outside-profile\\my.ini", ten, local, local + app + "_ZTSConfigure.ini"},
      {nullptr, "", ten, local, local + app + "_ZTSConfigure.ini"},
      {nullptr, "", sixZero, documents, documents + app + "_ZTSConfigure.ini"},  // before Windows 7
      {nullptr, "", OsVersion{}, documents, documents + app + "_ZTSConfigure.ini"},
  };
  // Each case starts with no settings file. The key is written only for a non-null value, so an
  // empty value still produces a file whose key holds the path.
  for (const auto& c : cases) {
    ::DeleteFileA(settings.c_str());
    if (c.value) ::WritePrivateProfileStringA("Install", "ZTAnalyticsIni", c.iniValue.c_str(), settings.c_str());
    const AnalyticsPaths p = LocateAnalyticsFiles(settings, app, c.version);
    EXPECT_EQ(p.dataFolder, c.dataFolder) << c.iniValue;
    EXPECT_EQ(p.iniPath, c.iniPath) << c.iniValue;
    // The log and staging files are always named after the app and placed in the chosen data
    // folder.
    EXPECT_EQ(p.logPath, c.dataFolder + app + "_ZTSLog.txt");
    EXPECT_EQ(p.stagingPath, c.dataFolder + app + "_ZTSStaging.txt");
    // LocateAnalyticsFiles creates the data folder it returns.
    EXPECT_TRUE(FileExists(p.dataFolder)) << p.dataFolder;
  }
  // A refused configured folder must not be created as a side effect.
  for (const std::string& refused : {outside, sibling, windows}) {
    EXPECT_FALSE(FileExists(refused)) << refused;
  }
  // The error_code overloads report failures instead of throwing, so cleanup never aborts the
  // test.
  std::error_code ec;
  std::filesystem::remove_all(local, ec);
  std::filesystem::remove_all(documents, ec);
  for (const std::string& base : {local, documents}) {  // ZTLocal itself, when nothing else lives there
    // The base ends in a backslash, so the first parent_path drops only that separator and the
    // second reaches ZTLocal. remove fails quietly on a non-empty folder, which leaves other apps'
    // data alone.
    std::filesystem::remove(std::filesystem::path(base).parent_path().parent_path(), ec);
  }
}

// Values come from the [Base] section. isLogined is true only for exactly "OK", so "ok" and "NG"
// are false. A non-numeric UserVipLevel reads as 0. A missing PrimaryDistinctId falls back to
// DistinctId. UserId is read whatever the login state.
TEST(Identity, LoadedFromSectionBase) {
  ScratchDir dir("identity");
  const std::string ini = dir.path() + "id.ini";
  const std::string longValue(200, 'v');
  const struct {
    const char* content;
    Identity expected;
  } cases[] = {
      {"[Base]\r\nDistinctId=abc\r\nPrimaryDistinctId=prim\r\nUserId=u1\r\nUserVipLevel=7\r\nisLogined=OK\r\n"
       "URL=http://x/sa\r\n",
       {true, "u1", "abc", "prim", 7, "http://x/sa"}},
      {"[Base]\r\nDistinctId=abc\r\n", {false, "", "abc", "abc", 0, ""}},  // primary falls back to the id
      {"[Base]\r\nDistinctId=abc\r\nisLogined=ok\r\nUserVipLevel=lots\r\n", {false, "", "abc", "abc", 0, ""}},
      {"[Base]\r\nDistinctId=abc\r\nisLogined=NG\r\nUserId=u\r\n", {false, "u", "abc", "abc", 0, ""}},
  };
  for (const auto& c : cases) {
    WriteFile(ini, c.content);
    const Identity id = LoadIdentity(ini);
    EXPECT_EQ(id.isLogined, c.expected.isLogined) << c.content;
    EXPECT_EQ(id.userId, c.expected.userId) << c.content;
    EXPECT_EQ(id.distinctId, c.expected.distinctId) << c.content;
    EXPECT_EQ(id.primaryDistinctId, c.expected.primaryDistinctId) << c.content;
    EXPECT_EQ(id.vipLevel, c.expected.vipLevel) << c.content;
    EXPECT_EQ(id.url, c.expected.url) << c.content;
  }
  // Values are read into 128 bytes.
  WriteFile(ini, "[Base]\r\nDistinctId=" + longValue + "\r\n");
  // A 200-character value keeps 127 characters, because one byte of the 128-byte buffer holds the
  // terminator.
  EXPECT_EQ(LoadIdentity(ini).distinctId, longValue.substr(0, 127));
}

TEST(Identity, AMissingIniGetsANewIdSavedAtOnceAndSavingRoundTrips) {
  ScratchDir dir("identity-new");
  const std::string ini = dir.path() + "id.ini";
  // With no ini present, a new id in upper-case GUID form is made and the whole section is written
  // at once, with every key in a fixed order and defaults NG, empty and 0.
  const Identity fresh = LoadIdentity(ini);
  EXPECT_TRUE(
      std::regex_match(fresh.distinctId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << fresh.distinctId;
  EXPECT_EQ(ReadFile(ini), "[Base]\r\nisLogined=NG\r\nUserId=\r\nDistinctId=" + fresh.distinctId +
                               "\r\nPrimaryDistinctId=\r\nUserVipLevel=0\r\nURL=\r\n");
  // Fields in aggregate order: isLogined, userId, distinctId, primaryDistinctId, vipLevel, url.
  const Identity saved{true, "user", "dist", "prim", 3, "https://c/sa?project=pc"};
  // SaveIdentity must write the login state in the form LoadIdentity reads as true, and every
  // field must round-trip unchanged.
  SaveIdentity(ini, saved);
  const Identity back = LoadIdentity(ini);
  EXPECT_TRUE(back.isLogined);
  EXPECT_EQ(back.userId, "user");
  EXPECT_EQ(back.distinctId, "dist");
  EXPECT_EQ(back.primaryDistinctId, "prim");
  EXPECT_EQ(back.vipLevel, 3);
  EXPECT_EQ(back.url, "https://c/sa?project=pc");
}

// NewDistinctId discards the generator's first answer, then tries up to ten more calls and uses
// the first success. With no failures that takes 2 calls. With 10 failures the 11th call succeeds.
// With 11 failures every try fails and it falls back to a lower-case random id in version-4 form.
TEST(Identity, NewIdsFromTheGuidWithFallback) {
  // Expected text: Data1 gives 0123ABCD, Data2 and Data3 give 0A0B and 0C0D, Data4's first two
  // bytes give 0102 and the other six give 030405 06ABFF, all in upper-case hex.
  const GUID fixed = {0x0123ABCD, 0x0A0B, 0x0C0D, {1, 2, 3, 4, 5, 6, 0xAB, 0xFF}};
  const struct {
    int failures;  // answers before the system gives a GUID
    int expectedCalls;
    const char* pattern;
  } cases[] = {
      {0, 2, "0123ABCD-0A0B-0C0D-0102-030405 06ABFF"},  // the first answer is never used
      {10, 11, "0123ABCD-0A0B-0C0D-0102-030405 06ABFF"},
      {11, 11, "[0-9a-f]+-[0-9a-f]+-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const std::string id = NewDistinctId([&](GUID* g) {
      ++calls;
      // Calls numbered 1 through failures answer E_FAIL and leave the GUID untouched.
      if (calls <= c.failures) return E_FAIL;
      *g = fixed;
      return S_OK;
    });
    std::string pattern = c.pattern;
    // The blank in a pattern only splits the last group for reading, so it is removed before
    // matching.
    pattern.erase(std::remove(pattern.begin(), pattern.end(), ' '), pattern.end());
    EXPECT_TRUE(std::regex_match(id, std::regex(pattern))) << id;
    EXPECT_EQ(calls, c.expectedCalls);
  }
  // With the default generator, two calls must give different ids.
  EXPECT_NE(NewDistinctId(), NewDistinctId());
}

}  // namespace
