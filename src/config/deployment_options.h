#pragma once
// The switches of an unattended run (no window, a file log, a package given
// beside the installer) and the exit codes such a run ends with. They sit
// beside the configuration record's own switches and follow the same
// reading: "-key=value" splits at the first "=", keys are case-sensitive,
// the first occurrence wins, anything unknown is ignored.

#include <string>

// Exit codes of a silent run, one per outcome a deployment tool acts on. A
// windowed run keeps its own (0, -1, 1).
namespace SilentExit {
enum : int {
  kInstalled = 0,         // installed, or already installed and kept (-existing=keep)
  kFailed = 1,            // anything else that ended the run (see the log)
  kBadSwitch = 2,         // a switch with a value it does not take
  kOtherInstance = 3,     // another installer of the product runs
  kProductRunning = 4,    // the product or its uninstaller runs, or the old version would not go
  kBadFolder = 5,         // the install folder cannot be made
  kLowDiskSpace = 6,      // less than 1 GiB free on the folder's drive
  kDownloadFailed = 7,    // no package came, after every retry and fallback
  kPackageFailed = 8,     // the package's own install failed (its verdict is in the log)
  kPublisherRefused = 9,  // a program failed its check, or the protected work folder was refused
};
}  // namespace SilentExit

struct DeploymentOptions {
  bool silent = false;         // "-silent" or "/S"
  bool help = false;           // "-help" or "/?"
  bool launch = false;         // "-launch": start the product after a silent install
  bool keepExisting = false;   // "-existing=keep" (default "update")
  std::wstring dir;            // "-dir=": a folder, "\lumavoxapp" is added as the custom page does
  std::wstring logPath;        // "-log="
  std::wstring packagePath;    // "-package=", or "LumavoxPackage.exe" beside the installer
  std::wstring packageSha256;  // "-packagesha256=", 64 hex digits in lower case
  // The first switch refused, as "-key=value: why"; empty when all are good.
  std::wstring problem;

  // The switches of a whole command line (argument 0 included, as the
  // configuration reads it); exeFolder is where a "LumavoxPackage.exe"
  // beside the installer is looked for (empty: not looked for).
  static DeploymentOptions Parse(const std::wstring& commandLine, const std::wstring& exeFolder);
};

// The file name of a package placed beside the installer.
constexpr wchar_t kOfflinePackageName[] = L"LumavoxPackage.exe";

// The text of the help box: the switches and the exit codes.
const wchar_t* DeploymentHelpText();
