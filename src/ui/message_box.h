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
  explicit CMessageBoxWnd(SkinDescriptor descriptor) : CSkinFrame(std::move(descriptor)) {}

  int Result() const { return result_; }
  SkinUI::CControl* TextLabel() const { return textLbl_; }
  SkinUI::CControl* CaptionLabel() const { return captionLbl_; }

  void OnClick(SkinUI::TNotify& msg) override;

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
// result. A null text or caption keeps the skin's own.
int ShowMessageBox(HWND owner, const SkinDescriptor& skin, const wchar_t* text, const wchar_t* caption);
