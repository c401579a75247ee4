// Seeded mutation loops for the parsers that need Windows: the configuration
// file and switches, the digest segment of a URL, the child installers'
// output as the runners parse it, the skin markup, image decoding and the
// skin archive. Each loop first runs its corpus (tests/fuzz/corpus/wine/
// <parser>, with the inputs earlier runs found interesting) unchanged, then
// mutates it for LUMAVOX_FUZZ_SECONDS seconds (default 2). LUMAVOX_FUZZ_SEED
// picks another sequence of mutations. An input that breaks an invariant is
// written to the build folder (fuzz-wine/<parser>.bin) and named in the
// failure; so is one that makes the process fault.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/json_check.h"
#include "analytics/sdk/sdk.h"
#include "config/install_config.h"
#include "install/child_output_reader.h"
#include "install/package_installer.h"
#include "install/protocol_values.h"
#include "install/uninstaller.h"
#include "test_support.h"
#include "toolkit/paint_manager.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_builder.h"
#include "toolkit/skin_image.h"
#include "utils/digest.h"
#include "utils/handle.h"
#include "utils/text.h"

namespace {

// Gives an empty text when the variable is unset, so callers need only test for empty.
std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Falls back to 2 seconds when the variable is unset, zero, negative or not a number (atof gives 0
// for "abc"); "0.5" gives half a second.
double BudgetSeconds() {
  const std::string v = EnvText("LUMAVOX_FUZZ_SECONDS");
  const double s = v.empty() ? 2.0 : std::atof(v.c_str());
  return s > 0 ? s : 2.0;
}

// Builds a Windows path from the UTF-8 source folder in LUMAVOX_SOURCE_DIR: for "/src" and
// "tests/a" the result is "Z:\src\tests\a".
std::wstring SourcePath(const std::string& relative) {
  std::wstring path = L"Z:" + Utils::NarrowToWide(EnvText("LUMAVOX_SOURCE_DIR"), CP_UTF8) + L"/" +
                      Utils::NarrowToWide(relative, CP_UTF8);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// Reads the whole file in binary mode, so CR LF pairs and NUL bytes reach the seeds unchanged.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of a folder (not below it), in name order.
std::vector<std::string> FilesIn(const std::wstring& folder, const wchar_t* pattern = L"*") {
  // Names are gathered first and sorted, so the seeds, and therefore the mutation sequence for a
  // given seed value, come in the same order on every run.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  // A missing folder gives INVALID_HANDLE_VALUE and so an empty list.
  HANDLE h = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // Subfolders are skipped; only plain files become seeds.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const std::wstring& n : names) files.push_back(ReadBytes(folder + L"\\" + n));
  return files;
}

// Where a failing input is kept.
std::wstring FailurePath(const std::string& parser) {
  // The result of CreateDirectoryW is not checked, since the folder usually exists from an earlier
  // run.
  const std::wstring dir = test::BuildPath(L"fuzz-wine");
  ::CreateDirectoryW(dir.c_str(), nullptr);
  return dir + L"\\" + Utils::NarrowToWide(parser, CP_UTF8) + L".bin";
}

// The input being tried, for the fault handler.
const std::string* g_input = nullptr;
// Set by FuzzLoop before the handler is installed, so OnFault always has a file to write to.
std::wstring g_inputPath;

// Vectored handler that saves the current input when check faults in one of the listed ways. It
// returns EXCEPTION_CONTINUE_SEARCH, so the fault still goes on to the normal handling. Clearing
// g_input stops a second fault from writing the file again.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case 0xC0000409:  // stack buffer overrun
      if (g_input) {
        const Utils::UniqueFileHandle f(
            ::CreateFileW(g_inputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        // Uses plain Win32 file calls here rather than the C++ streams that FuzzLoop uses.
        if (f) ::WriteFile(f.get(), g_input->data(), static_cast<DWORD>(g_input->size()), &written, nullptr);
        std::fprintf(stderr, "fault 0x%08lx on the input kept in %ls\n",
                     static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), g_inputPath.c_str());
        std::fflush(stderr);
        g_input = nullptr;
      }
      break;
    default:
      break;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Xorshift generator behind every random choice of a loop, so the same seed always gives the same
// mutations.
class Mutator {
 public:
  // A zero state would stay zero under the xor-shifts, so seed 0 is replaced by a fixed non-zero
  // constant.
  explicit Mutator(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Below(0) returns 0 instead of dividing by zero; the mutation cases guard the empty string
  // themselves.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

  // Applies 1 to 4 rounds to s; each round picks one of eight edits. at ranges over 0..size, so an
  // insertion may also go at the very end.
  void Mutate(std::string& s, const std::vector<std::string>& words, const std::vector<std::string>& seeds) {
    const int rounds = 1 + static_cast<int>(Below(4));
    for (int r = 0; r < rounds; ++r) {
      const size_t at = Below(s.size() + 1);
      switch (Below(8)) {
        case 0:  // flip a bit
          if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
          break;
        case 1:  // a random byte
          s.insert(at, 1, static_cast<char>(Next()));
          break;
        case 2:  // an interesting byte value
          // The literal holds 14 bytes, NUL first, so Below(14) can pick any of them.
          if (!s.empty()) s[Below(s.size())] = "\x00\x01\x7f\x80\xff\n\r\"<>&=%\\"[Below(14)];
          break;
        case 3:  // drop a run
          // erase stops at the end of the string: with size 5, position 3 and count 20, only 2
          // bytes go.
          if (!s.empty()) s.erase(Below(s.size()), 1 + Below(32));
          break;
        case 4:  // repeat a run
          if (!s.empty()) {
            const size_t from = Below(s.size());
            const std::string run = s.substr(from, 1 + Below(64));
            // Growth stops once the text reaches 1 MiB; the check comes before each insert, so one
            // more run may still be added past that size.
            for (size_t k = 1 + Below(8); k > 0 && s.size() < (1u << 20); --k) s.insert(at, run);
          }
          break;
        case 5:  // a word of the format
          if (!words.empty()) s.insert(at, words[Below(words.size())]);
          break;
        case 6:  // cut the end
          // May cut the string to nothing, which gives the parsers empty input.
          s.resize(Below(s.size() + 1));
          break;
        default:  // splice in a piece of another seed
          if (!seeds.empty()) {
            const std::string& other = seeds[Below(seeds.size())];
            const size_t from = Below(other.size());
            // For an empty other seed, Below(0) gives 0 and the piece is empty.
            s.insert(at, other.substr(from, 1 + Below(256)));
          }
          break;
      }
    }
  }

 private:
  uint64_t state_;
};

// Runs check on each seed as it is, then on mutations of them until the
// time is up. check returns an empty text, or what went wrong.
void FuzzLoop(const std::string& parser, std::vector<std::string> seeds, const std::vector<std::string>& words,
              const std::function<std::string(const std::string&)>& check) {
  // Corpus files go after the built-in seeds; SkinArchive passes no seeds at all and relies
  // entirely on its corpus.
  for (std::string& corpus : FilesIn(SourcePath("tests/fuzz/corpus/wine/" + parser))) seeds.push_back(corpus);
  // Needed because with no seeds, Below(0) would still pick index 0 of an empty vector.
  ASSERT_FALSE(seeds.empty());
  g_inputPath = FailurePath(parser);
  // First argument 1 puts OnFault ahead of other vectored handlers.
  PVOID handler = ::AddVectoredExceptionHandler(1, OnFault);
  const std::string seedText = EnvText("LUMAVOX_FUZZ_SEED");
  // By default the parser name is hashed, so each loop follows its own sequence; a seed text that
  // is not a number makes std::stoull throw.
  Mutator mutator(seedText.empty() ? std::hash<std::string>()(parser) : std::stoull(seedText));
  // The deadline is checked only for mutated inputs, so every seed runs even if the budget has
  // already passed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(BudgetSeconds());
  size_t runs = 0;
  std::string input;
  std::string problem;
  // Stops at the first problem, so input still holds the failing text when the loop ends.
  for (size_t i = 0; problem.empty(); ++i) {
    if (i < seeds.size()) {
      input = seeds[i];
    } else {
      if (std::chrono::steady_clock::now() >= end) break;
      // Each mutation starts from a seed, never from an earlier mutation; corpus files count as
      // seeds here.
      input = seeds[mutator.Below(seeds.size())];
      mutator.Mutate(input, words, seeds);
    }
    // g_input is set only while check runs, so OnFault saves an input only for faults inside
    // check.
    g_input = &input;
    problem = check(input);
    g_input = nullptr;
    ++runs;
  }
  ::RemoveVectoredExceptionHandler(handler);
  std::printf("%s: %zu inputs\n", parser.c_str(), runs);
  if (!problem.empty()) {
    std::ofstream(g_inputPath.c_str(), std::ios::binary) << input;
    FAIL() << parser << ": " << problem << " (input kept in " << Utils::WideToNarrow(g_inputPath, CP_UTF8) << ")";
  }
}

// Pieces of the input separated by 0xFE bytes.
std::vector<std::string> Pieces(const std::string& data) {
  // n separators give n+1 pieces, empty ones included: "a\xfeb\xfe" gives "a", "b" and "".
  std::vector<std::string> pieces(1);
  for (const char c : data) {
    if (static_cast<unsigned char>(c) == 0xFE) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// --- analytics records ------------------------------------------------------

// Pieces: the distinct id, the event name, then key and value pairs; every
// piece is also tried as a login id and as a list item.
TEST(Fuzz, AnalyticsRecords) {
  // Each seed is split by Pieces at its 0xFE bytes into the id, the name and the pairs.
  const std::vector<std::string> seeds = {
      "dev-1\xfe"
      "ZtEventTask\xfe"
      "zt_task_name\xfe"
      "\xe5\xae\x89\xe8\xa3\x85\xfe"
      "$project\xfe"
      "abc\xfe"
      "_k\xfe"
      "a\tb",
      "\xfe\xfe$time\xfex\xfe\x01\xfe\xff",
  };
  const std::vector<std::string> words = {
      "\xfe", "$", "_", "\x01", "\x7f", "\xc0\x80", "\xed\xa0\x80", "\"", "\\", "\xe4\xb8", std::string(300, 'a')};
  // Every refused input writes a line; here they would only cost time.
  collect::SetDiagnosticSink([](const std::string&) {});
  // Capping input at 16384 bytes and 16 pieces bounds the time each run takes.
  FuzzLoop("analytics_record", seeds, words, [](const std::string& input) -> std::string {
    std::vector<std::string> pieces = Pieces(input.substr(0, 16384));
    if (pieces.size() > 16) pieces.resize(16);
    // If the first piece is refused as the distinct id, "dev" is tried; only when both fail does
    // the run report a problem.
    if (!collect::Sdk::Init("http://127.0.0.1:9/sa", "", pieces[0], false) &&
        !collect::Sdk::Init("http://127.0.0.1:9/sa", "", "dev", false)) {
      return "no instance";
    }
    collect::PropertiesNode properties;
    // Pairs start at piece 2; with three pieces there is no pair, since 3 is not below 3.
    for (size_t i = 2; i + 1 < pieces.size(); i += 2) {
      properties.SetString(pieces[i], pieces[i + 1]);
      properties.SetList(pieces[i] + "_l", {pieces[i + 1], pieces[i]});
    }
    collect::Sdk::Track(pieces.size() > 1 ? pieces[1] : "e", properties);
    for (const std::string& piece : pieces) {
      collect::Sdk::ProfileAppend("zt_label", {piece});
      collect::Sdk::TrackSignup(piece);
    }
    std::string problem;
    // Refusals are not problems; the only check is that every queued record is strict JSON.
    for (const std::string& record : collect::Sdk::QueuedRecords()) {
      if (!collect::IsJsonObject(record)) problem = "a record that is not strict JSON";
    }
    // Destroy lets the next run's Init start from a fresh instance.
    collect::Sdk::Destroy();
    return problem;
  });
  // Restores the default sink once the loop ends.
  collect::SetDiagnosticSink(nullptr);
}

// --- configuration ---------------------------------------------------------

// "file text" + "\n##\n" + "switches" (UTF-8).
TEST(Fuzz, ConfigurationFileAndSwitches) {
  test::TempDir dir;
  // The file sits next to env.exePath in the same temporary folder.
  const std::wstring ini = dir / L"ZeltoInstallerConfig.ini";
  const std::vector<std::string> seeds = {
      "[Install]\r\nDownloadUrl=http://h/${ROUTE}/p\r\nDownloadType=3\r\nIsCheckNet=true\r\n"
      "IsEnableAppAnalytics=false\r\nDlAppNameSuffix=.web\r\nm_DlAppVersion=2.0\r\nDownloadScale=0.5\r\n"
      "InstCmd=-a=b\r\n\n##\n-downloadscale=0.25 -downloadtype=2 \"-instcmd=-x=1 -y\" -downloadurl=${ROUTE}",
      "[Install]\r\nDownloadScale=nan\r\nDownloadType=99999999999\r\n\n##\n-downloadscale -downloadtype",
  };
  const std::vector<std::string> words = {"[Install]\r\n",
                                          "DownloadScale=",
                                          "DownloadType=",
                                          "DownloadUrl=",
                                          "${ROUTE}",
                                          "-downloadscale=",
                                          "-downloadtype=",
                                          "-downloadurl=",
                                          "\"",
                                          "\\",
                                          "nan",
                                          "inf",
                                          "1e999",
                                          "-",
                                          "=",
                                          "0x10"};
  FuzzLoop("config", seeds, words, [&](const std::string& input) -> std::string {
    const size_t split = input.find("\n##\n");
    const std::string file = input.substr(0, split);
    // With no separator, substr(0, npos) keeps the whole input as the file and the switches are
    // empty; the + 4 skips the separator itself.
    const std::string switches = split == std::string::npos ? "" : input.substr(split + 4);
    if (!test::WriteFileBytes(ini, file)) return "could not write the file";
    CInstallConfig::Environment env;
    env.exePath = dir / L"LumavoxSetup.exe";
    // The switches follow the quoted program path, decoded from UTF-8.
    env.commandLine = L"\"" + env.exePath + L"\" " + Utils::NarrowToWide(switches, CP_UTF8);
    env.osVersionName = L"7";
    env.is64BitSystem = true;
    CInstallConfig config(env);
    config.ApplySwitches();
    if (!std::isfinite(config.DownloadScale) || config.DownloadScale < 0) return "download scale out of range";
    if (config.DownloadUrl.find(L"${ROUTE}") != std::wstring::npos) return "route placeholder left in the URL";
    // These fields must come out the same whatever the file or the switches hold.
    if (config.AppId != L"lumavoxapp" || config.AppVersion != L"1.7.9") return "fixed fields changed";
    if (config.ExeName != L"LumavoxSetup.exe") return "ExeName is not the program's name";
    return "";
  });
}

// --- digest segment --------------------------------------------------------

TEST(Fuzz, DigestSegmentOfAUrl) {
  const std::vector<std::string> seeds = {
      "http://127.0.0.1:8080/files/0123456789abcdef0123456789abcdef/setup.exe",
      "https://h/a/b/c?x=/y#z/",
      "file:///C:/p/d41d8cd98f00b204e9800998ecf8427e/x.exe",
  };
  FuzzLoop("url_digest", seeds, {"/", "//", "?", "#", "%2F", "\\"}, [](const std::string& url) -> std::string {
    // An empty result is allowed; any other result must be a whole path segment. For the first
    // seed, the 32 hex characters appear as "/…/" in the URL.
    const std::string digest = Utils::Md5FromUrl(url);
    if (digest.find('/') != std::string::npos) return "the segment holds a /";
    if (!digest.empty() && url.find("/" + digest + "/") == std::string::npos) return "the segment is not in the URL";
    return "";
  });
}

// --- child installer output ------------------------------------------------

// The output as the runners get it: cut into lines, decoded with the code
// page announced so far, parsed chunk by chunk.
template <typename Runner>
std::string ParseChildOutput(Runner& runner, const std::string& bytes) {
  // at <= size lets an empty input run once, so Flush is still called.
  CLineAssembler lines;
  for (size_t at = 0; at <= bytes.size(); at += CChildOutputReader::kReadSize) {
    // For an empty input, at is 0 and last is true at once.
    const bool last = at + CChildOutputReader::kReadSize >= bytes.size();
    std::string chunk =
        lines.Feed(bytes.data() + at, std::min<size_t>(CChildOutputReader::kReadSize, bytes.size() - at));
    // Flush only on the last read, so a final line without LF still reaches the parser.
    if (last) chunk += lines.Flush();
    size_t begin = 0;
    for (size_t lf = chunk.find('\n'); lf != std::string::npos; lf = chunk.find('\n', begin)) {
      // lf - begin leaves out the LF; the flushed tail has no LF and is not measured here.
      if (lf - begin > CLineAssembler::kMaxLineBytes) return "a line longer than the reader's cap";
      begin = lf + 1;
    }
    // A read that completes no line hands nothing to the runner.
    if (chunk.empty()) continue;
    // The chunk is decoded with the code page known before it is parsed, so a CodePage= line
    // affects only later chunks.
    const int verdict = runner.ParseOutput(DecodeChildOutput(chunk, runner.CodePage()));
    // Any verdict other than 0, 1 or 1000 is a problem.
    if (verdict != 0 && verdict != 1 && verdict != 1000) return "verdict " + std::to_string(verdict);
    if (last) break;
  }
  return "";
}

TEST(Fuzz, ChildInstallerOutput) {
  // Only the length of the text is kept, since only the cap is checked.
  struct Event {
    int32_t code;
    double value;
    size_t textLength;
  };
  std::vector<Event> events;
  auto record = [&](int32_t code, double value, const std::wstring& text) {
    events.push_back({code, value, text.size()});
  };
  // Both runners are built once and reused, so state left by one input carries over into the next.
  CPackageInstaller package(record, L"\"C:\\p\\__Package_lumavoxapp.exe\"");
  CUnInstaller uninstaller(record, L"C:\\t\\lumavoxapp_un_asa.exe", L"C:\\Apps", Utils::PublisherPolicy());
  const std::vector<std::string> seeds = {
      "CodePage=65001\nProgress=0.25\nInstallPath=C:\\Apps\\lumavoxapp\nExePath=C:\\Apps\\lumavoxapp\\a.exe\n"
      "StartupStyle=1\nMessage=\xe5\xae\x89\xe8\xa3\x85\nTopShowDetention=5\nFinishCloseDetention=-1\n"
      "Progress=1\nState=Success\n",
      "CodePage=936\nProgress=50%\r\nMessage=\xb0\xb2\xd7\xb0\nError=disk full\nState=Fail\n",
      "UninstallProgress=0.5\nState=Success\nResult=1\n",
  };
  const std::vector<std::string> words = {
      "CodePage=", "Progress=", "State=", "Message=", "Error=", "InstallPath=", "StartupStyle=", "Success", "Fail",
      "\n",        "\r\n",      "65001",  "1e308",    "-1",     "4294967296",   "\xe4\xb8",      "\x00"};
  FuzzLoop("child_output", seeds, words, [&](const std::string& input) -> std::string {
    // Every input goes through both runners, the package first.
    for (int which = 0; which < 2; ++which) {
      events.clear();
      const std::string problem = which == 0 ? ParseChildOutput(package, input) : ParseChildOutput(uninstaller, input);
      if (!problem.empty()) return problem;
      for (const Event& e : events) {
        // Each runner has its own allowed event codes; any other code is a problem.
        const bool known = which == 0 ? (e.code >= 2001 && e.code <= 2004) || (e.code >= 3000 && e.code <= 3009)
                                      : (e.code >= 5002 && e.code <= 5005);
        if (!known) return "event code " + std::to_string(e.code);
        if (!std::isfinite(e.value)) return "event value not finite";
        if (e.textLength > InstallProtocol::kMaxTextValue) return "event text longer than the cap";
      }
    }
    return "";
  });
}

// --- skin markup, images, archive -------------------------------------------

TEST(Fuzz, SkinMarkup) {
  std::vector<std::string> seeds = FilesIn(SourcePath("resources/skin"), L"*.xml");
  for (std::string& s : FilesIn(SourcePath("tests/toolkit/fixtures/pack"), L"*.xml")) seeds.push_back(s);
  const std::vector<std::string> words = {"<Window size=\"100,40\">",
                                          "</Window>",
                                          "<HorizontalLayout>",
                                          "<VerticalLayout>",
                                          "<Button ",
                                          "<Label ",
                                          "<Control ",
                                          "<Progress ",
                                          "<Edit ",
                                          "<Default name=\"Button\" value=\"",
                                          "/>",
                                          " pos=\"",
                                          " float=\"true\"",
                                          " padding=\"",
                                          " width=\"",
                                          " height=\"",
                                          " bkimage=\"",
                                          " text=\"",
                                          " name=\"",
                                          " font=\"",
                                          " textcolor=\"#",
                                          "\"-1,-2147483648,99999999,0\"",
                                          "\"file='x.png' source='0,0,9999,9999' corner='5,5,5,5'\"",
                                          "&#0;",
                                          "&amp;",
                                          "<!--",
                                          "-->",
                                          "<![CDATA[",
                                          "]]>",
                                          "&#x10FFFF;",
                                          "\"#FFFFFFFF\""};
  // One hidden popup window serves every run; each run gets a fresh paint manager attached to it.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"fuzz", WS_POPUP, 0, 0, 100, 40, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  FuzzLoop("skin_markup", seeds, words, [&](const std::string& xml) -> std::string {
    SkinUI::CProcessSettings settings;
    SkinUI::CPaintManager manager(settings);
    manager.Init(window);
    SkinUI::CSkinBuilder builder;
    std::unique_ptr<SkinUI::CControl> root = builder.CreateFromText(xml, nullptr, &manager);
    // Refusing the markup is accepted only when the builder gives a reason.
    if (!root) return builder.LastError().empty() ? "no control and no reason" : "";
    manager.AttachRoot(std::move(root));
    manager.SetInitSize(120, 60);
    SkinUI::CImage image;
    manager.RenderToImage(image);
    // The rendered pixel count must be width times height.
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
      return "rendered image of the wrong size";
    }
    return "";
  });
  ::DestroyWindow(window);
}

TEST(Fuzz, ImageDecoding) {
  std::vector<std::string> seeds;
  for (const char* folder : {"tests/toolkit/fixtures/pack", "resources/skin/res/common"}) {
    for (std::string& png : FilesIn(SourcePath(folder), L"*.png")) {
      // Only PNG files up to 8192 bytes are used as seeds.
      if (png.size() <= 8192) seeds.push_back(std::move(png));
    }
  }
  const std::vector<std::string> words = {
      "\x89PNG\r\n\x1a\n", "IHDR", "IDAT",        "IEND", "PLTE", "tRNS", "\x7f\xff\xff\xff",
      "\x00\x00\x40\x00",  "BM",   "\xff\xd8\xff"};
  FuzzLoop("image", seeds, words, [](const std::string& bytes) -> std::string {
    const auto image =
        SkinUI::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, 0xFFFF00FF);
    // A refused image is not a problem; an accepted one must be between 1 and 16384 pixels on each
    // side.
    if (!image) return "";
    if (image->width <= 0 || image->height <= 0 || image->width > 16384 || image->height > 16384) {
      return "image size out of range";
    }
    if (image->pixels.size() != static_cast<size_t>(image->width) * static_cast<size_t>(image->height)) {
      return "pixel count does not match the size";
    }
    return "";
  });
}

// Bitwise reflected CRC-32 with polynomial 0xEDB88320; "123456789" gives 0xCBF43926.
uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd values.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads a little-endian number of the given byte count; bytes 01 02 give 0x0201. The caller keeps
// at + bytes within s.
uint64_t ReadLe(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

void WriteLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The archive with its two header checksums made right again, so that a
// mutation reaches the header parser instead of stopping at a checksum.
std::string WithValidChecksums(std::string a) {
  // Inputs under 32 bytes are returned unchanged, since the fields read and written here lie in
  // bytes 8 to 31.
  if (a.size() < 32) return a;
  const uint64_t offset = ReadLe(a, 12, 8), size = ReadLe(a, 20, 8);
  // Checks the range without overflow. With 100 bytes and offset 10, 58 bytes follow the header
  // and offset, so a size of 58 passes and 59 does not.
  if (offset <= a.size() && size <= a.size() - 32 - std::min<uint64_t>(offset, a.size() - 32)) {
    WriteLe32(a, 28, Crc32(reinterpret_cast<const unsigned char*>(a.data()) + 32 + offset, size));
  }
  // Written after the checksum at byte 28, since these 20 bytes from offset 12 include it.
  WriteLe32(a, 8, Crc32(reinterpret_cast<const unsigned char*>(a.data()) + 12, 20));
  return a;
}

TEST(Fuzz, SkinArchive) {
  const std::vector<std::string> words = {
      "7z\xbc\xaf\x27\x1c", "\x00\x04", "\xff\xff\xff\xff", "\x01\x04\x06", "\x17", "\x0b", "\x0c", "\x0a", "\x19"};
  FuzzLoop("skin_archive", {}, words, [](const std::string& input) -> std::string {
    // Each input is tried raw, then with its checksums made right.
    for (const std::string& bytes : {input, WithValidChecksums(input)}) {
      SkinUI::CSevenZipArchive archive;
      const bool opened = archive.Open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // An archive that fails to open must list no entries.
      if (!opened && !archive.Entries().empty()) return "entries from an archive that did not open";
      for (const SkinUI::ArchiveEntry& e : archive.Entries()) {
        if (e.extracted && e.data.size() != e.size) return "entry data does not match its size";
        if (archive.Find(e.name) == nullptr) return "an entry cannot be found by its own name";
      }
    }
    return "";
  });
}

}  // namespace
