#pragma once
// The installer's prompts: small modal skinned windows owned by the main
// window, told apart only by their skin, text and caption.

#include <windows.h>

#include "toolkit/button.h"
#include "toolkit/label.h"
#include "ui/skin_frame.h"

// What a prompt answers.
enum MessageBoxResult : int {
  kMessageBoxOk = 0,      // "okBtn" was clicked
  kMessageBoxCancel = 1,  // "cancelBtn", or closed without a click (Alt+F4)
  kMessageBoxOther = 2,   // any other clicked control, in practice "closebtn"
};

class CMessageBoxWnd : public CSkinFrame {
 public:
  CMessageBoxWnd(SkinUI::CProcessSettings& settings, SkinDescriptor descriptor)
      : CSkinFrame(settings, std::move(descriptor)) {}

  int Result() const { return result_; }
  SkinUI::CControl* TextLabel() const { return textLbl_; }
  SkinUI::CControl* CaptionLabel() const { return captionLbl_; }

  void OnClick(SkinUI::TNotify& msg) override;

  // To a screen reader a prompt is a dialog named by its caption, its
  // message the description.
  std::wstring AccessibleWindowName() override;
  std::wstring AccessibleWindowDescription() override;
  long AccessibleWindowRole() override;
  // The button the keyboard starts on and Enter presses: the filled one of
  // the skin's two, or the close button of a message box.
  SkinUI::CControl* MainButton() const;

 protected:
  void InitWindow() override;

 private:
  int result_ = kMessageBoxCancel;
  SkinUI::CControl* okBtn_ = nullptr;
  SkinUI::CControl* cancelBtn_ = nullptr;
  SkinUI::CControl* textLbl_ = nullptr;
  SkinUI::CControl* captionLbl_ = nullptr;
};

// Shows a prompt modally over owner (disabled meanwhile) and returns its
// result. A null text or caption keeps the skin's own. The settings are
// those the owner was made with.
int ShowMessageBox(SkinUI::CProcessSettings& settings, HWND owner, const SkinDescriptor& skin, const wchar_t* text,
                   const wchar_t* caption);
