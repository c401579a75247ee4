/*
 * Builds install configuration records from an optional [Install] file written into a temporary
 * folder and a made-up command line, OS name and bitness, then checks the fields they end up with.
 * Build writes the file, constructs the record, which reads the file beside the program path, and
 * then calls ApplySwitches, so switches act after the file; the cases show switches winning. Table
 * cases carry optional expectations, so each one checks only the fields it sets. DebugRecords
 * collects the process's debug output to check the diagnostic records. The publisher cases go
 * further and ask whether each test-signed program would be accepted under the resulting policy.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "config/install_config.h"
#include "test_support.h"
#include "trust/publisher_check.h"
#include "utils/handle.h"
#include "utils/text.h"

namespace {

// Held as a std::wstring so tests can compare against it and take substrings of it.
const std::wstring kDefaultUrl = CInstallConfig::kDefaultDownloadUrl;

// One way of starting the installer and what the record must then hold.
struct Case {
  // Doubles as the gtest parameter name through the naming lambda at instantiation, so it must be
  // unique and use only letters, digits and underscores.
  const char* name = "";
  std::optional<std::string> ini{};  // the [Install] file beside the program, if any
  std::wstring switches{};           // the command line after the program path
  // With these defaults the route cases resolve ${ROUTE} to "download_silent".
  std::wstring os = L"7";
  bool is64 = true;

  // An empty optional means the case does not check that field; the test's expect lambda skips it.
  std::optional<std::wstring> url{};
  std::optional<int32_t> type{};
  std::optional<bool> checkNet{};
  std::optional<bool> analytics{};
  std::optional<double> scale{};
  std::optional<std::wstring> suffix{};
  std::optional<std::wstring> dlVersion{};
  std::optional<std::wstring> instCmd{};
  std::optional<std::wstring> proxy{};
  std::optional<bool> fallback{};
};

// gtest finds this overload by argument-dependent lookup, so failure messages show the case name
// instead of a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The file is written only when the case has one, which is what separates no_file from
// file_without_keys.
CInstallConfig Build(const test::TempDir& dir, const Case& c) {
  if (c.ini) {
    EXPECT_TRUE(test::WriteFileBytes(dir / L"ZeltoInstallerConfig.ini", *c.ini));
  }
  CInstallConfig::Environment env;
  // The program path lies in the temporary folder, so the record finds the file written just above
  // beside it.
  env.exePath = dir / L"LumavoxSetup.exe";
  // The quoted program path followed by a space and the switches, like a real command line; with
  // no switches it ends in a lone space.
  env.commandLine = L"\"" + env.exePath + L"\" " + c.switches;
  env.osVersionName = c.os;
  env.is64BitSystem = c.is64;
  // The constructor takes its values from the file and the environment; ApplySwitches must come
  // after it so switches override.
  CInstallConfig config(env);
  config.ApplySwitches();
  return config;
}

// A section header with no keys; this alone turns the IsCheckNet default from false to true.
const std::string kEmptySection = "[Install]\r\n";

std::vector<Case> Cases() {
  std::vector<Case> v;
  auto add = [&v](Case c) { v.push_back(std::move(c)); };
  // Defaults, and the two defaults of IsCheckNet.
  add({.name = "no_file",
       .url = kDefaultUrl,
       .type = 1,
       .checkNet = false,
       .analytics = true,
       .scale = 0.7,
       .suffix = L".downloader",
       .dlVersion = L"",
       .instCmd = L""});
  add({.name = "file_without_keys",
       .ini = kEmptySection,
       .url = kDefaultUrl,
       .type = 1,
       .checkNet = true,
       .analytics = true,
       .scale = 0.7,
       .suffix = L".downloader",
       .dlVersion = L"",
       .instCmd = L""});
  // Empty values are empty, not defaults.
  add({.name = "empty_values",
       .ini = "[Install]\r\nIsCheckNet=\r\nIsEnableAppAnalytics=\r\nDlAppNameSuffix=\r\nDownloadScale=\r\n"
              "DownloadUrl=\r\n",
       .url = L"",
       .checkNet = false,
       .analytics = false,
       .scale = 0.0,
       .suffix = L""});
  // Flags are "true" exactly.
  add({.name = "flag_capitals",
       .ini = "[Install]\r\nIsCheckNet=True\r\nIsEnableAppAnalytics=1\r\n",
       .checkNet = false,
       .analytics = false});
  // Lowercase "true" sets a flag, and "false" clears analytics, which is on by default.
  add({.name = "flag_true",
       .ini = "[Install]\r\nIsCheckNet=true\r\nIsEnableAppAnalytics=false\r\n",
       .checkNet = true,
       .analytics = false});
  // Numbers with trailing text, none, and out of range.
  add({.name = "file_numbers_trailing_text",
       .ini = "[Install]\r\nDownloadType=3abc\r\nDownloadScale= 0.5x\r\n",
       .type = 3,
       .scale = 0.5});
  // No leading digits gives 0 for both values, not the defaults, unlike the out-of-range case
  // below.
  add({.name = "file_numbers_none",
       .ini = "[Install]\r\nDownloadType=abc\r\nDownloadScale=abc\r\n",
       .type = 0,
       .scale = 0.0});
  // 99999999999 exceeds the int32 maximum of 2147483647 and 1e999 overflows a double, so both keep
  // their defaults of 1 and 0.7.
  add({.name = "file_numbers_out_of_range",
       .ini = "[Install]\r\nDownloadType=99999999999\r\nDownloadScale=1e999\r\n",
       .type = 1,
       .scale = 0.7});
  // A negative type is kept as written, whereas a negative scale falls back to 0.7.
  add({.name = "file_negative_type", .ini = "[Install]\r\nDownloadType=-2\r\n", .type = -2});
  // "=" inside file values, and every string key.
  add({.name = "file_strings",
       .ini = "[Install]\r\nInstCmd=-a=b=c\r\nm_DlAppVersion=2.0.1\r\nDlAppNameSuffix=.web\r\n"
              "DownloadUrl=http://h/x\r\n",
       .url = L"http://h/x",
       .suffix = L".web",
       .dlVersion = L"2.0.1",
       .instCmd = L"-a=b=c"});
  // ${ROUTE} is also replaced in a URL from the file; with Windows 7 64-bit it becomes
  // "download_silent".
  add({.name = "file_url_route",
       .ini = "[Install]\r\nDownloadUrl=http://h/${ROUTE}/p\r\n",
       .url = L"http://h/download_silent/p"});
  // 300 characters in the file come back as the first 259.
  add({.name = "file_value_cut_at_259",
       .ini = "[Install]\r\nInstCmd=" + std::string(300, 'q') + "\r\n",
       .instCmd = std::wstring(259, L'q')});
  // Routes.
  add({.name = "route_win7_64",
       .switches = L"-downloadurl=http://h/${ROUTE}/a",
       .os = L"7",
       .is64 = true,
       .url = L"http://h/download_silent/a"});
  // A 32-bit XP system gets the "_xp" route.
  add({.name = "route_xp",
       .switches = L"-downloadurl=http://h/${ROUTE}/a",
       .os = L"XP",
       .is64 = false,
       .url = L"http://h/download_silent_xp/a"});
  // An XP name with a trailing marker still takes the "_xp" route.
  add({.name = "route_xp_plus",
       .switches = L"-downloadurl=http://h/${ROUTE}",
       .os = L"XP+",
       .url = L"http://h/download_silent_xp"});
  add({.name = "route_unknown_version",
       .switches = L"-downloadurl=http://h/${ROUTE}",
       .os = L"XP-",
       .url = L"http://h/download_silent_xp"});
  // A Server 2003 name takes the plain route even though XP-era.
  add({.name = "route_server_2003",
       .switches = L"-downloadurl=http://h/${ROUTE}",
       .os = L"Server 2003",
       .is64 = true,
       .url = L"http://h/download_silent"});
  add({.name = "route_xp64_is_server_2003_r2",
       .switches = L"-downloadurl=http://h/${ROUTE}",
       .os = L"Server 2003 R2",
       .is64 = true,
       .url = L"http://h/download_silent"});
  // Every occurrence of the placeholder is replaced, not only the first.
  add({.name = "route_twice",
       .switches = L"-downloadurl=${ROUTE}/${ROUTE}",
       .url = L"download_silent/download_silent"});
  // Without a placeholder the URL is kept unchanged, even on XP.
  add({.name = "no_route", .switches = L"-downloadurl=http://h/p", .os = L"XP", .url = L"http://h/p"});
  // Switch forms.
  add({.name = "switch_quoted_blanks_and_equals", .switches = L"\"-instcmd=-x=1 -y=2\"", .instCmd = L"-x=1 -y=2"});
  // Switch keys must be lowercase: capitalised ones are ignored and the defaults stay.
  add({.name = "switch_key_case_sensitive",
       .switches = L"-DownloadType=3 -ISCHECKNET=true",
       .type = 1,
       .checkNet = false});
  // Switch values must be exactly "true"; other capitalisations give false.
  add({.name = "switch_value_capitals",
       .switches = L"-ischecknet=TRUE -isenableappanalytics=True",
       .checkNet = false,
       .analytics = false});
  add({.name = "switch_flags_true",
       .ini = "[Install]\r\nIsEnableAppAnalytics=false\r\n",
       .switches = L"-ischecknet=true -isenableappanalytics=true",
       .checkNet = true,
       .analytics = true});
  add({.name = "switch_type_trailing_text", .switches = L"-downloadtype=3abc", .type = 3});
  // A type switch with no "=" gives 0, while a scale switch with no value gives 0.7.
  add({.name = "switch_type_no_value", .switches = L"-downloadtype", .type = 0});
  add({.name = "switch_type_no_number", .switches = L"-downloadtype=abc", .type = 0});
  // Below the int32 minimum, so the type keeps its default of 1.
  add({.name = "switch_type_out_of_range", .switches = L"-downloadtype=-99999999999", .type = 1});
  add({.name = "switch_scale", .switches = L"-downloadscale=0.25", .scale = 0.25});
  // A scale no progress bar can be split by gives the default, from either source.
  add({.name = "switch_scale_no_number", .switches = L"-downloadscale=x", .scale = 0.7});
  add({.name = "switch_scale_no_value", .switches = L"-downloadscale", .scale = 0.7});
  add({.name = "switch_scale_out_of_range", .switches = L"-downloadscale=-1e999", .scale = 0.7});
  add({.name = "switch_scale_nan", .switches = L"-downloadscale=nan", .scale = 0.7});
  add({.name = "switch_scale_infinite", .switches = L"-downloadscale=inf", .scale = 0.7});
  add({.name = "switch_scale_negative", .switches = L"-downloadscale=-0.25", .scale = 0.7});
  // Zero and one are both kept, so usable scales run from 0 to 1 inclusive.
  add({.name = "switch_scale_zero", .switches = L"-downloadscale=0", .scale = 0.0});
  add({.name = "switch_scale_whole_bar", .switches = L"-downloadscale=1", .scale = 1.0});
  add({.name = "switch_scale_above_whole_bar", .switches = L"-downloadscale=1.5", .scale = 0.7});
  add({.name = "file_scale_above_whole_bar", .ini = "[Install]\r\nDownloadScale=1.0001\r\n", .scale = 0.7});
  add({.name = "file_scale_nan", .ini = "[Install]\r\nDownloadScale=NAN(0)\r\n", .scale = 0.7});
  add({.name = "file_scale_infinite", .ini = "[Install]\r\nDownloadScale=-Infinity\r\n", .scale = 0.7});
  add({.name = "file_scale_negative", .ini = "[Install]\r\nDownloadScale=-1\r\n", .scale = 0.7});
  // The switch's fallback replaces the file's 0.4 rather than reverting to it.
  add({.name = "switch_scale_nan_over_file",
       .ini = "[Install]\r\nDownloadScale=0.4\r\n",
       .switches = L"-downloadscale=nan",
       .scale = 0.7});
  // When a switch repeats, its first occurrence is used.
  add({.name = "switch_first_wins", .switches = L"-downloadurl=http://a -downloadurl=http://b", .url = L"http://a"});
  // A URL switch with no value gives an empty URL, not the default.
  add({.name = "switch_url_no_value", .switches = L"-downloadurl", .url = L""});
  add({.name = "switch_strings",
       .switches = L"-dlappnamesuffix=.x -dlappversion=9 -instcmd=",
       .suffix = L".x",
       .dlVersion = L"9",
       .instCmd = L""});
  // Tokens that are not known switches are ignored, and InstCmd keeps the file's value because no
  // switch sets it.
  add({.name = "switch_over_file",
       .ini = "[Install]\r\nDownloadType=2\r\nInstCmd=file\r\n",
       .switches = L"-downloadtype=3 unrelated -other=1",
       .type = 3,
       .instCmd = L"file"});
  // An empty proxy is expected when neither source sets one.
  add({.name = "proxy_default_follows_system", .proxy = L""});
  add({.name = "proxy_file",
       .ini = "[Install]\r\nProxy=http://u:p@10.0.0.1:3128\r\n",
       .proxy = L"http://u:p@10.0.0.1:3128"});
  add({.name = "proxy_switch_over_file",
       .ini = "[Install]\r\nProxy=http://10.0.0.1:3128\r\n",
       .switches = L"-proxy=direct",
       .proxy = L"direct"});
  add({.name = "fallback_default_on", .fallback = true});
  add({.name = "fallback_file_off", .ini = "[Install]\r\nDownloadFallback=false\r\n", .fallback = false});
  add({.name = "fallback_switch_over_file",
       .ini = "[Install]\r\nDownloadFallback=false\r\n",
       .switches = L"-downloadfallback=true",
       .fallback = true});
  // "0" turns the fallback off.
  add({.name = "fallback_switch_off", .switches = L"-downloadfallback=0", .fallback = false});
  return v;
}

class ConfigCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigCase, RecordHoldsTheExpectedValues) {
  const Case& c = GetParam();
  test::TempDir dir;
  const CInstallConfig config = Build(dir, c);
  // Compares only when the case holds an expectation, and streams the field name so a failure says
  // which field differed.
  auto expect = [](const auto& wanted, const auto& actual, const char* field) {
    if (wanted) {
      EXPECT_EQ(actual, *wanted) << field;
    }
  };
  expect(c.url, config.DownloadUrl, "DownloadUrl");
  expect(c.type, config.DownloadType, "DownloadType");
  expect(c.checkNet, config.IsCheckNet, "IsCheckNet");
  expect(c.analytics, config.IsEnableAppAnalytics, "IsEnableAppAnalytics");
  expect(c.suffix, config.DlAppNameSuffix, "DlAppNameSuffix");
  expect(c.dlVersion, config.DlAppVersion, "DlAppVersion");
  expect(c.instCmd, config.InstCmd, "InstCmd");
  expect(c.proxy, config.Proxy, "Proxy");
  expect(c.fallback, config.DownloadFallback, "DownloadFallback");
  // Compared with gtest's tolerance of a few units in the last place, since the value comes from
  // parsing text.
  if (c.scale) {
    EXPECT_DOUBLE_EQ(config.DownloadScale, *c.scale);
  }
  // Whatever the sources say, these stay.
  EXPECT_EQ(config.AppId, L"lumavoxapp");
  EXPECT_EQ(config.AppVersion, L"1.7.9");
  EXPECT_EQ(config.ExeName, L"LumavoxSetup.exe");
  EXPECT_TRUE(config.CurlReady);
  EXPECT_EQ(config.AbGroup, L"IN");
}

// Each case is named after Case::name, so gtest output identifies the source combination.
INSTANTIATE_TEST_SUITE_P(Sources, ConfigCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& tested) { return tested.param.name; });

// Records handed to the debug-output channel by this process meanwhile:
// OutputDebugString raises an exception that a vectored handler sees first.
class DebugRecords {
 public:
  // The handler is a plain static function, so it reaches this object's text through the static
  // pointer; passing 1 puts it first in the chain.
  DebugRecords() {
    records_ = &text_;
    handler_ = ::AddVectoredExceptionHandler(1, &DebugRecords::Seen);
  }
  // The handler is removed before the pointer is cleared, so it cannot write to a destroyed
  // string; because the pointer is static, only one instance may be alive at a time.
  ~DebugRecords() {
    ::RemoveVectoredExceptionHandler(handler_);
    records_ = nullptr;
  }
  const std::string& Text() const { return text_; }

 private:
  static LONG CALLBACK Seen(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    // The string pointer is in ExceptionInformation[1], so at least two parameters are needed
    // before reading it.
    if (records_ && r->NumberParameters >= 2) {
      if (r->ExceptionCode == 0x4001000A) {  // DBG_PRINTEXCEPTION_WIDE_C
        *records_ += Utils::WideToNarrow(reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]), CP_UTF8);
      } else if (r->ExceptionCode == 0x40010006) {  // DBG_PRINTEXCEPTION_C
        *records_ += reinterpret_cast<const char*>(r->ExceptionInformation[1]);
      }
    }
    // Continuing the search leaves the debug-output exception to its usual handling, so output
    // still reaches any listener.
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static inline std::string* records_ = nullptr;
  std::string text_;
  void* handler_ = nullptr;
};

// The record must name the rejected text in quotes; a usable switch of 1 that overrides the file's
// 0.4 must leave no record.
TEST(Config, AnUnusableDownloadScaleLeavesADiagnosticRecord) {
  const struct {
    std::string ini;
    std::wstring switches;
    const char* shown;  // the text named in the record, or null for none
  } cases[] = {
      {"[Install]\r\nDownloadScale=1.5\r\n", L"", "\"1.5\""},
      {"", L"-downloadscale=-0.25", "\"-0.25\""},
      {"", L"-downloadscale=nan", "\"nan\""},
      {"[Install]\r\nDownloadScale=0.4\r\n", L"-downloadscale=1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown ? c.shown : "usable");
    test::TempDir dir;
    Case config;
    if (!c.ini.empty()) config.ini = c.ini;
    config.switches = c.switches;
    DebugRecords records;
    Build(dir, config);
    // Any scale fallback writes this phrase, so its presence tells whether a fallback happened.
    const bool logged = records.Text().find("is no share of the progress bar; 0.7 taken") != std::string::npos;
    EXPECT_EQ(logged, c.shown != nullptr) << records.Text();
    if (c.shown) {
      EXPECT_NE(records.Text().find(std::string("DownloadScale ") + c.shown), std::string::npos);
    }
  }
}

// The test signers the build makes: signed/child_<signer>.exe and the
// SHA-256 thumbprint of each signer's certificate.
std::wstring SignedChild(const std::wstring& signer) {
  return test::BuildPath(L"tests/fixtures/signing/signed/child_" + signer + L".exe");
}

// Reads exactly 64 characters and returns an empty string on any failure, so the size assertions
// in the caller catch a missing fixture.
std::string ThumbprintOf(const std::wstring& signer) {
  std::string text(64, '\0');
  const Utils::UniqueFileHandle h(
      ::CreateFileW(test::BuildPath(L"tests/fixtures/signing/pki/" + signer + L".sha256").c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD got = 0;
  if (!h || !::ReadFile(h.get(), &text[0], 64, &got, nullptr) || got != 64) return "";
  return text;
}

// Whether the installer would start the program signed by this signer.
bool Accepted(const Utils::PublisherPolicy& policy, const std::wstring& signer) {
  const std::wstring path = SignedChild(signer);
  const Utils::UniqueFileHandle h(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(h) << Utils::WideToNarrow(path, CP_UTF8);
  // Passes DigestKind::kNone and asks only whether the signature is trusted under the given
  // policy.
  return h && Utils::CheckProgram(h.get(), path, Utils::DigestKind::kNone, policy).signature.Trusted();
}

// A "ZeltoInstallerConfig.ini" planted beside the installer chooses what is
// downloaded and how it runs, but may only narrow whom the build trusts to
// have signed it: which of the test signers' programs would then start.
TEST(Config, APlantedFileOnlyNarrowsThePublisher) {
  const std::string publisher = ThumbprintOf(L"publisher"), renewed = ThumbprintOf(L"renewed"),
                    foreign = ThumbprintOf(L"foreign");
  ASSERT_EQ(publisher.size(), 64u);
  ASSERT_EQ(renewed.size(), 64u);
  ASSERT_EQ(foreign.size(), 64u);
  // The build pins two signers as a comma-separated list.
  const std::string pinned = publisher + "," + renewed;
  const std::string testName = "Lumavox Test Publisher";
  // A well-formed 64-character thumbprint that matches none of the test signers.
  const std::string fake(64, 'a');
  const struct {
    const char* name;
    std::string buildName, buildPrints;
    std::string ini;  // [Install] keys, empty for no file
    std::wstring expectedName;
    std::vector<std::string> expectedPrints;
    std::vector<std::wstring> accepted;  // of publisher, renewed, foreign
    // Null means no record may mention "Publisher" at all.
    const char* logged;                  // a record that must be there, or null for none about the publisher
    // What the file may choose, it chooses.
    std::wstring url = kDefaultUrl;
    int32_t type = 1;
    std::wstring instCmd = L"";
  } cases[] = {
      {"build_pins",
       testName,
       pinned,
       "",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       nullptr},
      {"planted_url_type_command_and_signer",
       testName,
       pinned,
       "DownloadUrl=http://planted.example/x\r\nDownloadType=2\r\nInstCmd=/evil\r\nPublisherName=Other Test "
       "Publisher\r\nPublisherThumbprints=" +
           foreign + "\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       "ignored: the build",
       L"http://planted.example/x",
       2,
       L"/evil"},
      {"foreign_thumbprint_ignored",
       testName,
       pinned,
       "PublisherThumbprints=" + foreign + "\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       "the build does not list it"},
      {"listed_thumbprint_narrows",
       testName,
       pinned,
       "PublisherThumbprints=" + renewed + "\r\n",
       L"Lumavox Test Publisher",
       {renewed},
       {L"renewed"},
       nullptr},
      {"mixed_list_keeps_the_listed",
       "",
       pinned,
       "PublisherThumbprints=" + foreign + ";" + renewed + "\r\n",
       L"",
       {renewed},
       {L"renewed"},
       "the build does not list it"},
      {"other_name_ignored",
       testName,
       pinned,
       "PublisherName=Other Test Publisher\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       "ignored: the build names"},
      {"same_name_quiet",
       testName,
       pinned,
       "PublisherName=Lumavox Test Publisher\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       nullptr},
      // Where the build names no one, a name narrows too: both thumbprints
      // and the name must then hold, and here nothing does.
      {"name_where_build_pins_prints_only",
       "",
       pinned,
       "PublisherName=Other Test Publisher\r\n",
       L"Other Test Publisher",
       {publisher, renewed},
       {},
       nullptr},
      {"empty_values_keep_the_build",
       testName,
       pinned,
       "PublisherName=\r\nPublisherThumbprints=\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       nullptr},
      {"unusable_list_keeps_the_build",
       testName,
       pinned,
       "PublisherThumbprints=xyz;123\r\n",
       L"Lumavox Test Publisher",
       {publisher, renewed},
       {L"publisher", L"renewed"},
       nullptr},
      // A build that pins nothing (a development build) starts anything;
      // the file can only narrow that.
      {"unpinned_build_no_file", "", "", "", L"", {}, {L"publisher", L"renewed", L"foreign"}, nullptr},
      {"unpinned_build_file_names",
       "",
       "",
       "PublisherName=Lumavox Test Publisher\r\n",
       L"Lumavox Test Publisher",
       {},
       {L"publisher", L"renewed"},
       nullptr},
      {"unpinned_build_file_pins",
       "",
       "",
       "PublisherThumbprints=" + foreign + "\r\n",
       L"",
       {foreign},
       {L"foreign"},
       nullptr},
      {"unpinned_build_long_list",
       "",
       "",
       "PublisherThumbprints=" + fake + ", " + fake + ", " + fake + ", " + fake + ", " + renewed + "\r\n",
       L"",
       {fake, fake, fake, fake, renewed},
       {L"renewed"},
       nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    test::TempDir dir;
    if (!t.ini.empty()) {
      // Only the keys are listed in each case; the section header is added here.
      ASSERT_TRUE(test::WriteFileBytes(dir / L"ZeltoInstallerConfig.ini", "[Install]\r\n" + t.ini));
    }
    CInstallConfig::Environment env;
    env.exePath = dir / L"LumavoxSetup.exe";
    env.publisherName = t.buildName;
    env.publisherThumbprints = t.buildPrints;
    DebugRecords records;
    // ApplySwitches is not called, so only the file and the build values shape the record.
    const CInstallConfig config(env);
    EXPECT_EQ(config.PublisherName, t.expectedName);
    EXPECT_EQ(config.PublisherThumbprints, t.expectedPrints);
    // Any record mentioning "Publisher" counts, so a quiet case must leave none.
    const bool aboutPublisher = records.Text().find("Publisher") != std::string::npos;
    EXPECT_EQ(aboutPublisher, t.logged != nullptr) << records.Text();
    if (t.logged) {
      EXPECT_NE(records.Text().find(t.logged), std::string::npos) << records.Text();
    }
    // Each of the three signers is checked, so a case proves both whom it accepts and whom it
    // refuses.
    for (const wchar_t* signer : {L"publisher", L"renewed", L"foreign"}) {
      const bool wanted = std::find(t.accepted.begin(), t.accepted.end(), signer) != t.accepted.end();
      EXPECT_EQ(Accepted(config.Publisher(), signer), wanted) << Utils::WideToNarrow(signer, CP_UTF8);
    }
    EXPECT_EQ(config.DownloadUrl, t.url);
    EXPECT_EQ(config.DownloadType, t.type);
    EXPECT_EQ(config.InstCmd, t.instCmd);
  }
}

// The suffix names folders and files the elevated installer writes (the
// analytics data folder and its files): anything but a plain name gives the
// default, with a record naming what was refused.
TEST(Config, ASuffixThatIsNoPlainNameGivesTheDefault) {
  const struct {
    std::string ini;
    std::wstring switches;
    std::wstring suffix;
    bool logged;
  } cases[] = {
      {"[Install]\r\nDlAppNameSuffix=..\\..\\Windows\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=/../x\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=..\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.x..y\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=a\\b\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=C:\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.x:stream\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.a b\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.a*\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.\xE5\xBE\xAE\r\n", L"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.web\r\n", L"-dlappnamesuffix=..\\..\\x", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.web\r\n", L"-dlappnamesuffix=x/y", L".downloader", true},
      {"", L"\"-dlappnamesuffix=C:\\Windows\\System32\\x\"", L".downloader", true},
      {"[Install]\r\nDlAppNameSuffix=.beta_2-X.9\r\n", L"", L".beta_2-X.9", false},
      {"", L"-dlappnamesuffix=.web", L".web", false},
      {"", L"-dlappnamesuffix=", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini + Utils::WideToNarrow(c.switches, CP_UTF8));
    test::TempDir dir;
    Case config;
    if (!c.ini.empty()) config.ini = c.ini;
    config.switches = c.switches;
    DebugRecords records;
    // Build also applies the switches, so a bad switch suffix gives the default even when the
    // file's suffix was usable.
    EXPECT_EQ(Build(dir, config).DlAppNameSuffix, c.suffix);
    EXPECT_EQ(records.Text().find("is no plain name; \".downloader\" taken") != std::string::npos, c.logged)
        << records.Text();
  }
}

TEST(Config, DefaultUrlIsTheRedirectPath) {
  // "/software/206" is 13 characters, so the substring taken is exactly that tail.
  EXPECT_EQ(kDefaultUrl.compare(0, 7, L"http://"), 0);
  EXPECT_EQ(kDefaultUrl.substr(kDefaultUrl.size() - 13), L"/software/206");
}

// The default constructor reads the running test program; no file lies beside it, so the URL stays
// at the default.
TEST(Config, ProcessRecordReadsItsOwnProgram) {
  // The record the entry routine makes: that of the running program.
  const CInstallConfig config;
  EXPECT_EQ(config.ExeName, L"config_tests.exe");
  EXPECT_EQ(config.DownloadUrl, kDefaultUrl);
}

}  // namespace
