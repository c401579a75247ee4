/*
 * Reads the unattended-run switches from a whole command line. Every argument after the program
 * name goes into a map keyed by the text before the first "=", and the first occurrence of a key
 * wins. Three small helpers read flags and values and record only the first refusal in problem.
 * Validation follows: -existing accepts keep or update, -packagesha256 must be 64 hex digits and
 * is stored in lower case, and a package file beside the installer is used when none is named.
 * DeploymentHelpText describes the same switches and exit codes for the user.
 */
#include "config/deployment_options.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cwctype>
#include <map>

#include "utils/handle.h"

namespace {

bool IsHex64(const std::wstring& text) {
  if (text.size() != 64) return false;
  for (wchar_t c : text) {
    if (!std::iswxdigit(c)) return false;
  }
  return true;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

DeploymentOptions DeploymentOptions::Parse(const std::wstring& commandLine, const std::wstring& exeFolder) {
  DeploymentOptions options;
  int argc = 0;
  // On failure argv is null, the loop does not run and every option keeps its default.
  const Utils::UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(commandLine.c_str(), &argc));
  std::map<std::wstring, std::wstring> switches;
  // Index 0 is the program path and is skipped.
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring arg = argv.get()[i];
    const size_t eq = arg.find(L'=');
    // Only a dash argument splits, and only at the first "=": "-dir=C:\a=b" gives key "-dir" and
    // value "C:\a=b"; "/S" or "x=y" are whole keys with an empty value.
    if (!arg.empty() && arg[0] == L'-' && eq != std::wstring::npos) {
      switches.emplace(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      switches.emplace(arg, L"");
    }
  }
  auto refuse = [&](const std::wstring& key, const wchar_t* why) {
    // Only the first refusal is kept, so later ones return here.
    if (!options.problem.empty()) return;
    const auto it = switches.find(key);
    // "-existing=maybe" gives "-existing=maybe: takes keep or update"; a key without a value gives
    // "-dir: needs a value".
    options.problem = key + (it != switches.end() && !it->second.empty() ? L"=" + it->second : L"") + L": " + why;
  };
  // A flag with "=value" is a typing slip a tool would rather hear of.
  auto flag = [&](const wchar_t* key) {
    const auto it = switches.find(key);
    if (it == switches.end()) return false;
    // The flag still counts as set: "-silent=yes" makes the run silent but records a problem.
    if (!it->second.empty()) refuse(key, L"takes no value");
    return true;
  };
  // A switch that needs a value and has none ("-dir" or "-dir=").
  auto value = [&](const wchar_t* key, std::wstring& out) {
    const auto it = switches.find(key);
    if (it == switches.end()) return false;
    if (it->second.empty()) {
      refuse(key, L"needs a value");
      return false;
    }
    out = it->second;
    return true;
  };

  // "/S" and "/?" match only as exact arguments; "/S=1" becomes its own key and matches nothing.
  options.silent = flag(L"-silent") || switches.count(L"/S") != 0;
  options.help = flag(L"-help") || switches.count(L"/?") != 0;
  options.launch = flag(L"-launch");
  std::wstring existing;
  if (value(L"-existing", existing)) {
    if (existing == L"keep") {
      options.keepExisting = true;
    } else if (existing != L"update") {
      refuse(L"-existing", L"takes keep or update");
    }
  }
  // A missing value refuses and leaves the field empty; whether the path exists is not checked
  // here.
  value(L"-dir", options.dir);
  value(L"-log", options.logPath);
  value(L"-package", options.packagePath);
  std::wstring sha;
  if (value(L"-packagesha256", sha)) {
    // Upper- and lower-case digits both pass; Lower then stores the digest in lower case.
    if (IsHex64(sha)) {
      options.packageSha256 = Lower(sha);
    } else {
      refuse(L"-packagesha256", L"takes the package's SHA-256 as 64 hex digits");
    }
  }
  // Only when no -package was given; any existing entry at that path makes it the package.
  if (options.packagePath.empty() && !exeFolder.empty()) {
    const std::wstring beside = exeFolder + L"\\" + kOfflinePackageName;
    const DWORD attributes = ::GetFileAttributesW(beside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) options.packagePath = beside;
  }
  // Checked after the lookup beside the installer, so a package found there satisfies a given
  // hash.
  if (!options.packageSha256.empty() && options.packagePath.empty())
    refuse(L"-packagesha256", L"no package is given (-package= or LumavoxPackage.exe beside the installer)");
  // Parse never fails; the caller acts on problem.
  return options;
}

// The exit codes listed here follow the SilentExit values and the switches follow Parse, so a
// change to either needs the same change here.
const wchar_t* DeploymentHelpText() {
  return L"LumavoxSetup.exe [switches]\r\n"
         L"\r\n"
         L"-silent or /S\tinstall without a window or question\r\n"
         L"-dir=FOLDER\tinstall into FOLDER\\lumavoxapp\r\n"
         L"-existing=update|keep\tupdate an installed copy (default) or leave it\r\n"
         L"-launch\tstart Lumavox after a silent install\r\n"
         L"-log=FILE\tappend the diagnostic log to FILE (UTF-8)\r\n"
         L"-package=FILE\tinstall FILE instead of downloading\r\n"
         L"\t(default: LumavoxPackage.exe beside the installer)\r\n"
         L"-packagesha256=HEX\tthe package's SHA-256, where the build names no publisher\r\n"
         L"-help or /?\tthis text\r\n"
         L"\r\n"
         L"Exit codes of a silent run:\r\n"
         L"0\tinstalled, or already installed and kept\r\n"
         L"1\tother failure (see the log)\r\n"
         L"2\tbad switch\r\n"
         L"3\tanother installer is running\r\n"
         L"4\tLumavox or its uninstaller is running\r\n"
         L"5\tthe install folder cannot be used\r\n"
         L"6\tnot enough disk space (1 GB)\r\n"
         L"7\tthe download failed\r\n"
         L"8\tthe package's install failed\r\n"
         L"9\ta program failed the publisher check, or the protected work folder was refused\r\n";
}
