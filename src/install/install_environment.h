#pragma once
// What the install component asks of the machine. Tests give other answers
// where they need the other branch of a question (an administrator account,
// no application-data folder, another clock).

#include <windows.h>

#include <functional>
#include <string>

#include "utils/work_folder.h"

namespace Utils {
class HeldFile;
}

struct InstallEnvironment {
  // The account of the user at the interactive console has administrator
  // privilege (false when no user name can be obtained).
  std::function<bool()> userIsAdmin;
  // The installer process is a member of the Administrators group.
  std::function<bool()> processIsAdmin;
  // The value of an environment variable; empty when it is not set.
  std::function<std::wstring(const wchar_t* name)> environmentVariable;
  // A shell special folder (CSIDL); empty when the system cannot give it.
  std::function<std::wstring(int csidl)> specialFolder;
  // Full path of the running installer executable.
  std::function<std::wstring()> executablePath;
  // The current local time.
  std::function<SYSTEMTIME()> localTime;
  // The run's folder in the protected place the installer works in
  // (Utils::CWorkFolder::Make), or why there is none.
  std::function<Utils::CWorkFolder::Made()> workFolder;
  // Opens a web address as the desktop user, never elevated
  // (OpenUrlAsUser); false when it was not opened.
  std::function<bool(const std::wstring& url)> openUrl;
  // Starts the installed product (StartProductAsUser); false when not started.
  std::function<bool(const std::wstring& exe, const Utils::HeldFile* image)> startProduct;

  // The answers of this machine.
  static InstallEnvironment System();
};
