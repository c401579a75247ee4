/*
 * Tests system helpers: OS version names from version numbers and the rules a private folder's
 * descriptor must meet. Also covered are directory creation within a path-length limit, string
 * values under the installer's registry key, GUID strings, MD5 digests of files, free disk space,
 * and network state with the word it packs into. Identity queries, a stopwatch and a message pump
 * come next. The last test makes a profile file UTF-16 when a value does not fit the ANSI code
 * page.
 */
#include <windows.h>

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils/digest.h"
#include "utils/disk_space.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/identity.h"
#include "utils/ini_file.h"
#include "utils/messages.h"
#include "utils/network.h"
#include "utils/os_version.h"
#include "utils/process.h"
#include "utils/registry.h"
#include "utils/stopwatch.h"
#include "utils/text.h"

namespace {

struct VersionCase {
  Utils::OsVersionNumbers numbers;
  // Stands for what GetSystemMetrics(SM_SERVERR2) reports, as the second test passes it.
  bool r2;
  const wchar_t* name;
};

TEST(OsVersionName, NamesEveryKernelVersion) {
  // Invalid numbers or a kernel before 5.0 give "XP-". An unknown minor above a known one adds
  // "+", as in 5.3, 6.4 and 10.1. The build number does not change "10". An unknown major spells
  // out major.minor.build.
  const VersionCase cases[] = {
      {{false, 0, 0, 0}, false, L"XP-"},
      {{true, 4, 10, 0}, false, L"XP-"},
      {{true, 5, 0, 2195}, false, L"2K"},
      {{true, 5, 1, 2600}, false, L"XP"},
      {{true, 5, 2, 3790}, false, L"Server 2003"},
      {{true, 5, 2, 3790}, true, L"Server 2003 R2"},
      {{true, 5, 3, 0}, false, L"XP+"},
      {{true, 6, 0, 6002}, false, L"Vista"},
      {{true, 6, 1, 7601}, false, L"7"},
      {{true, 6, 2, 9200}, false, L"8"},
      {{true, 6, 3, 9600}, false, L"8.1"},
      {{true, 6, 4, 9841}, false, L"8.1+"},
      {{true, 10, 0, 19045}, false, L"10"},
      {{true, 10, 0, 22631}, false, L"10"},
      {{true, 10, 1, 0}, false, L"10+"},
      {{true, 7, 0, 1}, false, L"7.0.1"},
      {{true, 11, 0, 22000}, false, L"11.0.22000"},
      {{true, 12, 1, 30000}, false, L"12.1.30000"},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(Utils::OsVersionName(c.numbers, c.r2), c.name) << c.numbers.major << "." << c.numbers.minor;
  }
}

TEST(OsVersionName, ThisMachineHasReadableNumbers) {
  const Utils::OsVersionNumbers v = Utils::ReadOsVersionNumbers();
  EXPECT_TRUE(v.valid);
  // The build must fit in 16 bits.
  EXPECT_LE(v.build, 0xFFFFu);
  std::wstring family, name;
  Utils::GetOsVersionName(family, name);
  EXPECT_EQ(family, L"Windows");
  EXPECT_EQ(name, Utils::OsVersionName(v, ::GetSystemMetrics(SM_SERVERR2) != 0));
}

TEST(Is64BitSystem, TrueForThisSixtyFourBitProgram) { EXPECT_TRUE(Utils::Is64BitSystem()); }

std::wstring CurrentUserSid() {
  Utils::UniqueHandle token;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put());
  // 256 bytes are room for the TOKEN_USER and its SID.
  BYTE buffer[256];
  DWORD size = sizeof(buffer);
  ::GetTokenInformation(token.get(), TokenUser, buffer, size, &size);
  Utils::UniqueLocalMemory<LPWSTR> text;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.put());
  // An empty string comes back when no SID text was produced.
  return text ? text.get() : L"";
}

// Elevated (as every program under Wine), the private folder is owned by
// the administrators and only they and SYSTEM have access; a descriptor with
// another owner, more access or access inherited from above is not that.
TEST(PrivateFolder, ElevatedItIsTheAdministratorsAlone) {
  // Unknown counts as elevated, as the work folder counts it.
  const Utils::CPrivateFolderRules rules(Utils::ProcessElevation() != 0);
  // The owner is BA. P protects the list from inherited entries, and BA and SY get full access
  // that objects and subfolders inherit.
  EXPECT_EQ(rules.Text(), L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)");
  const std::wstring user = CurrentUserSid();
  // The cases show the rules: owner BA, a protected list, and allowances for BA and SY only. GA or
  // FA both count, and a denial to others changes nothing. Any allowance to someone else, even
  // read-only, fails, and so does a missing list.
  const struct {
    const char* name;
    std::wstring sddl;
    bool holds;
  } cases[] = {
      {"as we make it", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", true},
      {"full access spelt out, SYSTEM first", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {"a denial besides", L"O:BAD:P(D;OICI;FA;;;WD)(A;OICI;GA;;;BA)", true},
      {"open to everyone", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;FA;;;WD)", false},
      {"the user may use it", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;FA;;;" + user + L")", false},
      {"the user may only read it", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;0x1200a9;;;" + user + L")", false},
      {"owned by the user", L"O:" + user + L"D:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", false},
      {"owned by SYSTEM", L"O:SYD:P(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", false},
      {"inheriting from above", L"O:BAD:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", false},
      {"no access list: open to all", L"O:BA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utils::UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
    ASSERT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, sd.put(), nullptr));
    EXPECT_EQ(rules.Holds(sd.get()), c.holds);
  }
}

TEST(CreateDirectories, CreatesEveryMissingLevel) {
  test::TempDir tmp;
  // The middle level holds a space.
  const std::wstring deep = tmp / L"a\\b c\\d";
  EXPECT_TRUE(Utils::CreateDirectories(deep));
  EXPECT_TRUE(test::FileExists(deep));
  // A trailing backslash, or a path whose levels all exist already, still succeeds.
  EXPECT_TRUE(Utils::CreateDirectories(deep + L"\\"));  // trailing backslash, all there
  EXPECT_TRUE(Utils::CreateDirectories(deep));
}

TEST(CreateDirectories, FailsWhereAFileIsInTheWay) {
  test::TempDir tmp;
  ASSERT_TRUE(test::WriteFileBytes(tmp / L"file", "x"));
  EXPECT_FALSE(Utils::CreateDirectories(tmp / L"file\\sub"));
}

TEST(CreateDirectories, OverlongPathCreatesNothing) {
  test::TempDir tmp;
  std::wstring path = tmp / L"first\\";
  // The padding makes the whole path 261 characters, with "first" as its first new level.
  path += std::wstring(261 - path.size(), L'x');
  ASSERT_EQ(path.size(), 261u);
  EXPECT_FALSE(Utils::CreateDirectories(path));
  // Nothing is created, not even "first", so the length is checked before any level is made. The
  // 260-character path below succeeds.
  EXPECT_FALSE(test::FileExists(tmp / L"first"));

  std::wstring fits = tmp / L"second\\";
  fits += std::wstring(260 - fits.size(), L'y');
  EXPECT_TRUE(Utils::CreateDirectories(fits));
}

TEST(Registry, WritesAndReadsStringValuesOnTheInstallerKey) {
  const std::wstring name = L"TestValue_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring text = L"D:\\My Apps\\\u4e2d\u6587";
  // The test writes Unicode text beyond any single code page.
  ASSERT_TRUE(Utils::WriteRegString(name, text));
  DWORD type = 0;
  std::wstring read;
  ASSERT_TRUE(Utils::ReadRegString(name, type, read));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(read, text);

  // An empty value is written and read back as empty, not taken as missing.
  ASSERT_TRUE(Utils::WriteRegString(name, L""));
  ASSERT_TRUE(Utils::ReadRegString(name, type, read));
  EXPECT_EQ(read, L"");

  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ::RegDeleteValueW(key, name.c_str());
  // A value stored without its terminator still reads back whole.
  const wchar_t raw[] = {L'a', L'b', L'c'};
  ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), sizeof(raw));
  EXPECT_TRUE(Utils::ReadRegString(name, type, read));
  EXPECT_EQ(read, L"abc");
  ::RegDeleteValueW(key, name.c_str());
  ::RegCloseKey(key);
  // Once the value is deleted, the read reports failure.
  EXPECT_FALSE(Utils::ReadRegString(name, type, read));
}

TEST(NewGuidString, IsThirtyTwoHexDigitsAndNew) {
  // The middle four digits must be lower case and the rest upper case.
  const std::wregex shape(L"[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}");
  std::set<std::wstring> seen;
  for (int i = 0; i < 20; ++i) {
    const std::wstring id = Utils::NewGuidString();
    EXPECT_TRUE(std::regex_match(id, shape)) << Utils::WideToNarrow(id, 65001);
    seen.insert(id);
  }
  // Twenty calls must give twenty different strings.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(FileMd5, MatchesTheReferenceVectors) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  test::TempDir tmp;
  for (const auto& [data, digest] : vectors) {
    const std::wstring path = tmp / L"v.bin";
    // Every vector overwrites the same file before its digest is taken.
    ASSERT_TRUE(test::WriteFileBytes(path, data));
    EXPECT_EQ(Utils::FileMd5(path), digest) << data;
  }
}

TEST(FileMd5, DigestsAMultiMegabyteFile) {
  std::string data(5 * 1024 * 1024 + 123, '\0');
  // A fixed byte pattern keeps the expected digest stable for a file far larger than the short
  // vectors.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(((i * 31 + 7) & 0xFF) ^ ((i >> 8) & 0xFF));
  test::TempDir tmp;
  ASSERT_TRUE(test::WriteFileBytes(tmp / L"big.bin", data));
  EXPECT_EQ(Utils::FileMd5(tmp / L"big.bin"), "2a28543bb9a408027bb740ab4754e2c0");
}

TEST(FileMd5, MissingFileGivesEmpty) { EXPECT_EQ(Utils::FileMd5(L"C:\\no\\such\\file.bin"), ""); }

TEST(HardDiskManager, AnswersForAFolderAndFailsForNoDrive) {
  Utils::HardDiskManager disk;
  ASSERT_TRUE(disk.CheckFreeSpace(L"C:\\"));
  EXPECT_GT(disk.totalBytes, 0u);
  EXPECT_LE(disk.freeBytesAvailable, disk.totalBytes);

  Utils::HardDiskManager none;
  // A UNC path with no such host fails and leaves the free bytes at 0.
  EXPECT_FALSE(none.CheckFreeSpace(L"\\\\nohost\\noshare\\"));
  EXPECT_EQ(none.freeBytesAvailable, 0u);
}

TEST(CheckNetwork, GivesFlagsAndAVerdict) {
  Utils::NetworkState network;
  {
    // COM is initialised only for this scope, where the network list manager is created.
    const Utils::ComScope com;
    ASSERT_TRUE(com.ok());
    network = Utils::CheckNetwork();
  }
  EXPECT_NE(network.connectivity, 0u) << "the network list manager gave no connectivity flags";
  // The verdicts known here are 0 to 2, so anything above 2 would be out of range.
  EXPECT_LE(static_cast<int>(network.verdict), 2);
}

TEST(CheckNetwork, WithoutComNothingIsKnownAndTheNetworkCounts) {
  // The manager cannot be created on a thread without COM.
  Utils::NetworkState network{7, Utils::NetworkVerdict::kNoInternet};
  std::thread([&network] { network = Utils::CheckNetwork(); }).join();
  EXPECT_EQ(network.Word(), 0u);
  // Word 0 means an unknown state, and an unknown state counts as usable.
  EXPECT_TRUE(network.Usable());
}

// The word the "checknet" notification and the analytics reason carry:
// flags low, verdict high; only verdict 0 is a usable network, whatever
// the flags, and a verdict this program does not know is none.
TEST(CheckNetwork, TheStateWordHoldsFlagsAndVerdict) {
  using Utils::NetworkVerdict;
  // The word is verdict << 16 | connectivity. For example, kNoInternet (2) with flags 0x0001 gives
  // 0x00020001, and FromWord splits it back.
  const struct {
    uint16_t connectivity;
    NetworkVerdict verdict;
    uint32_t word;
    bool usable;
  } cases[] = {
      {0x0040, NetworkVerdict::kInternet, 0x00000040u, true},
      {0x0000, NetworkVerdict::kNoConnectivity, 0x00010000u, false},
      {0x0001, NetworkVerdict::kNoInternet, 0x00020001u, false},
      {0xFFFF, NetworkVerdict::kInternet, 0x0000FFFFu, true},
  };
  for (const auto& c : cases) {
    const Utils::NetworkState state{c.connectivity, c.verdict};
    EXPECT_EQ(state.Word(), c.word);
    EXPECT_EQ(state.Usable(), c.usable) << c.word;
    const Utils::NetworkState back = Utils::NetworkState::FromWord(c.word);
    EXPECT_EQ(back.connectivity, c.connectivity) << c.word;
    EXPECT_EQ(back.verdict, c.verdict) << c.word;
  }
  // Verdict 3 is unknown, so it is not usable, yet Word still returns the same word.
  EXPECT_FALSE(Utils::NetworkState::FromWord(0x00030040u).Usable());
  EXPECT_EQ(Utils::NetworkState::FromWord(0x00030040u).Word(), 0x00030040u);
}

TEST(Identity, AnswersForThisSession) {
  // Under Wine the process counts as elevated and the account as a plain user.
  EXPECT_TRUE(Utils::IsAdminGroupMember());
  std::wstring user;
  ASSERT_TRUE(Utils::GetConsoleUserName(user));
  EXPECT_FALSE(user.empty());
  // A name with no account behind it is not an administrator.
  EXPECT_FALSE(Utils::IsAdminUser(L"no-such-user-here"));
}

TEST(Stopwatch, CountsFromStartAndReadsZeroWhenStopped) {
  Utils::Stopwatch w;
  EXPECT_EQ(w.ElapsedSeconds(), 0.0f);
  w.Start();
  ::Sleep(120);
  // Wine's tick count is advanced by its server and can lag a loaded
  // machine's real time: wait for it, within a bound, before checking.
  for (int i = 0; i < 100 && w.ElapsedSeconds() < 0.1f; ++i) ::Sleep(50);
  EXPECT_GE(w.ElapsedSeconds(), 0.1f);
  w.Stop();
  // Stopping resets the reading to 0 instead of freezing the last value.
  EXPECT_EQ(w.ElapsedSeconds(), 0.0f);
}

TEST(PumpMessages, DispatchesPendingMessagesAndKeepsAQuit) {
  // The counter is static because the window procedure must be a lambda with no captures, the only
  // kind that converts to a function pointer.
  static int dispatched = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP) ++dispatched;
    return ::DefWindowProcW(h, m, w, l);
  };
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PumpTest";
  ::RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window that shows nothing.
  HWND w = ::CreateWindowW(L"PumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  ::PostMessageW(w, WM_APP, 0, 0);
  ::PostMessageW(w, WM_APP, 0, 0);
  Utils::PumpMessages(w);
  // Both posted WM_APP messages must have been dispatched by the time the pump returns.
  EXPECT_EQ(dispatched, 2);

  ::PostQuitMessage(7);
  const ULONGLONG begin = ::GetTickCount64();
  // With WM_QUIT queued, the pump must return within a second.
  Utils::PumpMessages(w);
  EXPECT_LT(::GetTickCount64() - begin, 1000u);
  MSG msg;
  // The pump must leave WM_QUIT in the queue with code 7, so the caller still sees it.
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  ::DestroyWindow(w);
}

}  // namespace

// The profile functions store a value outside the ANSI code page only in a
// UTF-16 file; what the file held before survives its conversion.
TEST(IniFile, AValueOutsideTheCodePageMakesTheFileUtf16) {
  test::TempDir tmp;
  const std::wstring wide = L"C:\\用户\\Ünï ☃\\ZTAnalytics.ini";
  // The cases are: a value that fits code page 1252 leaves a new file ANSI, a wide value makes it
  // UTF-16, an ANSI file with a value is converted, and a file already starting FF FE stays
  // UTF-16.
  const struct {
    const char* before;  // null: no file yet
    const wchar_t* value;
    bool utf16;
  } cases[] = {
      {nullptr, L"C:\\Program Files\\Café", false},  // fits code page 1252: left alone
      {nullptr, wide.c_str(), true},
      {"[Install]\r\nAppName=Caf\xE9\r\n", wide.c_str(), true},  // an ANSI file converted
      {"\xFF\xFE", wide.c_str(), true},                          // already UTF-16
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::wstring file = tmp / (L"set" + std::to_wstring(index++) + L".ini");
    if (c.before) {
      ASSERT_TRUE(test::WriteFileBytes(file, c.before));
    }
    // PrepareIniFor must run before the write, since the profile functions keep the file's
    // existing encoding.
    ASSERT_TRUE(Utils::PrepareIniFor(file, c.value));
    ASSERT_TRUE(::WritePrivateProfileStringW(L"Install", L"ZTAnalyticsIni", c.value, file.c_str()));
    wchar_t read[MAX_PATH] = {};
    ::GetPrivateProfileStringW(L"Install", L"ZTAnalyticsIni", L"", read, MAX_PATH, file.c_str());
    EXPECT_EQ(std::wstring(read), c.value);
    // Only the converted ANSI file has an AppName to check, and its value must survive the
    // conversion.
    if (c.before && std::string(c.before).find("AppName") != std::string::npos) {
      ::GetPrivateProfileStringW(L"Install", L"AppName", L"", read, MAX_PATH, file.c_str());
      EXPECT_EQ(std::wstring(read), L"Café");
    }
    // FF FE is the UTF-16 little-endian byte order mark at the head of the file.
    std::string bytes(2, '\0');
    const Utils::UniqueStdioFile f(::_wfopen(file.c_str(), L"rb"));
    ASSERT_TRUE(f && std::fread(&bytes[0], 1, 2, f.get()) == 2);
    EXPECT_EQ(bytes == "\xFF\xFE", c.utf16) << Utils::WideToNarrow(c.value, 65001);
    // No ".new" file may be left behind once the file has been prepared.
    EXPECT_FALSE(test::FileExists(file + L".new"));
  }
}
