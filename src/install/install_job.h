#pragma once
// One install attempt as the flow hands it to the pipeline, and the pipeline
// on to the package runner.

#include <string>

#include "utils/work_folder.h"

struct InstallJob {
  // Where the package is downloaded from.
  std::wstring url;
  // The installed version's uninstaller record; empty: nothing to remove.
  std::wstring oldUninstallerPath;
  // The installed folder the registry records; the old uninstaller runs
  // only from inside it.
  std::wstring oldInstallDir;
  std::wstring installDir;
  bool desktopShortcut = true;
  bool quickLaunchShortcut = true;
  // The console user's account is an administrator; this process runs
  // elevated. Handed to the package on its command line.
  bool userIsAdmin = true;
  bool processIsAdmin = false;
};

// The run's protected folder as the pipeline holds it: where the package
// and the old version's uninstaller copy go, or why there is none.
struct WorkFolderStatus {
  std::wstring folder;  // the run folder; empty when there is none
  Utils::WorkFolderProblem problem = Utils::WorkFolderProblem::kNone;
  std::wstring where;  // the folder the problem is with
};
