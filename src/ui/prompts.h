#pragma once
// The install flow's prompts on screen: the catalogue of the skin file,
// text and caption of each prompt, and the prompt window that shows it.

#include <windows.h>

#include <string>

#include "flow/install_flow_view.h"
#include "toolkit/process_settings.h"

// The skin file, text and caption of a prompt.
struct InstallPromptText {
  const wchar_t* skinFile;
  const wchar_t* text;     // nullptr: the skin's own text (or the caller's, for the package's texts)
  const wchar_t* caption;  // nullptr: the skin's own caption
};
InstallPromptText PromptTextOf(InstallPrompt prompt);

// Shows the prompt modally over owner (made with settings) and returns its
// result (0, 1 or 2). text is the package's own, for the prompts that carry
// one.
int ShowPrompt(SkinUI::CProcessSettings& settings, HWND owner, InstallPrompt prompt,
               const std::wstring& text = std::wstring());
