#pragma once
// The installer's run without a window ("-silent", "/S"): the install flow
// with fixed answers, an exit code per outcome and a log file.

#include <string>

#include "config/deployment_options.h"
#include "app/headless_install.h"

// The exit code of a silent run that ended so.
int SilentExitCode(HeadlessOutcome outcome);

// Runs the install after start-up; the configuration has its switches.
int RunSilentInstall(const DeploymentOptions& options, const CInstallConfig& config);

// Where a silent run without "-log=" writes its log: a new file in the
// user's temporary folder.
std::wstring DefaultSilentLogPath();
