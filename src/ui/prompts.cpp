/*
 * Maps each install prompt to the skin file, fixed text and caption it shows. ShowPrompt looks the
 * prompt up through PromptTextOf, swaps in the caller's text for the prompts that carry the
 * package's own, and passes everything to ShowMessageBox with the descriptor SkinFor builds from
 * the skin file name.
 */
#include "ui/prompts.h"

#include "ui/message_box.h"

InstallPromptText PromptTextOf(InstallPrompt prompt) {
  switch (prompt) {
    case InstallPrompt::kExitConfirmation:
      return {L"ExitTipWnd.xml", nullptr, nullptr};
    case InstallPrompt::kNetworkFailure:
      return {L"NetworkTipWnd.xml", nullptr, nullptr};
    case InstallPrompt::kExistingInstallation:
      return {L"InstalledPathTipWnd.xml", nullptr, nullptr};
    case InstallPrompt::kProductRunning:
      return {L"MessageBox1Wnd.xml", L"安装程序检测到Lumavox\r\n正在运行，请退出程序后再安装", L"温馨提示"};
    case InstallPrompt::kPackageMessage:
      return {L"MessageBox1Wnd.xml", nullptr, L"消息"};
    case InstallPrompt::kInvalidPath:
      return {L"MessageBox2Wnd.xml", L"无效路径", L"温馨提示"};
    case InstallPrompt::kLowDiskSpace:
      return {L"MessageBox2Wnd.xml", L"当前磁盘剩余空间低于1GB，请修改安装路径", L"温馨提示"};
    case InstallPrompt::kPoorNetwork:
      return {L"MessageBox2Wnd.xml", L"当前网络环境较差，请在网络通畅时进行安装", L"温馨提示"};
    case InstallPrompt::kInstallFailed:
      return {L"MessageBox2Wnd.xml", nullptr, L"温馨提示"};
  }
  // Reached only for a value outside the enumeration; such a prompt uses the second message-box
  // skin with that skin's own text and caption.
  return {L"MessageBox2Wnd.xml", nullptr, nullptr};
}

int ShowPrompt(SkinUI::CProcessSettings& settings, HWND owner, InstallPrompt prompt, const std::wstring& text) {
  const InstallPromptText content = PromptTextOf(prompt);
  // The prompts without a fixed text show the caller's, even an empty one:
  // the skin's placeholder is never the answer.
  const bool callerText = prompt == InstallPrompt::kPackageMessage || prompt == InstallPrompt::kInstallFailed;
  const wchar_t* shown = callerText ? text.c_str() : content.text;
  // A null text or caption here leaves the skin's own in place, as it does for the three tip
  // windows.
  return ShowMessageBox(settings, owner, SkinFor(content.skinFile), shown, content.caption);
}
