#pragma once
// The install flow's prompts on screen: each one a prompt window with the
// skin, text and caption of the catalogue.

#include <windows.h>

#include <string>

#include "install/install_flow.h"

// Shows the prompt modally over owner and returns its result (0, 1 or 2).
// text is the package's own, for the prompts that carry one.
int ShowPrompt(HWND owner, InstallPrompt prompt, const std::wstring& text = std::wstring());
