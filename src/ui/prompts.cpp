#include "ui/prompts.h"

#include "ui/message_box.h"

int ShowPrompt(HWND owner, InstallPrompt prompt, const std::wstring& text) {
  const InstallPromptText content = PromptTextOf(prompt);
  // The prompts without a fixed text show the caller's, even an empty one:
  // the skin's placeholder is never the answer.
  const bool callerText = prompt == InstallPrompt::kPackageMessage || prompt == InstallPrompt::kInstallFailed;
  const wchar_t* shown = callerText ? text.c_str() : content.text;
  return ShowMessageBox(owner, SkinFor(content.skinFile), shown, content.caption);
}
