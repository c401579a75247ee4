/*
 * Shows a skinned modal prompt and returns which button closed it. ShowMessageBox creates the
 * window and fills its text and caption labels. It then titles the window with the caption, raises
 * an alert for screen readers and runs the window modally. InitWindow finds the buttons and labels
 * and makes the main button the default and the focus. The accessibility overrides fall back to
 * the visible static texts when a label is missing.
 */
#include "ui/message_box.h"

#include <oleacc.h>

#include <vector>

#include "toolkit/layouts.h"

namespace {

// The static texts of the prompt in reading order: the caption first, then
// the message.
std::vector<std::wstring> StaticTexts(SkinUI::CPaintManager& pm) {
  std::vector<std::wstring> texts;
  // Only visible static-text controls count, in the order the paint manager lists its accessible
  // children.
  for (SkinUI::CControl* c : pm.AccessibleChildren()) {
    if (c->AccessibleRole() == ROLE_SYSTEM_STATICTEXT && c->IsVisibleInTree()) texts.push_back(c->GetText());
  }
  return texts;
}

}  // namespace

void CMessageBoxWnd::InitWindow() {
  InitFrame();
  ApplyFrameStyles();
  okBtn_ = FindControl(L"okBtn");
  cancelBtn_ = FindControl(L"cancelBtn");
  textLbl_ = FindControl(L"textLbl");
  captionLbl_ = FindControl(L"captionLbl");
  if (SkinUI::CControl* main = MainButton()) {
    PaintManager().SetDefaultButton(main);
    main->SetFocus();
  }
}

SkinUI::CControl* CMessageBoxWnd::MainButton() const {
  for (SkinUI::CControl* c : {okBtn_, cancelBtn_}) {
    // A button counts as the main one when the top byte (alpha) of its background colour is
    // non-zero. OK is checked before Cancel, then plain OK, then "closebtn"; the result is null
    // when none of them exists.
    if (c != nullptr && (c->GetBkColor() >> 24) != 0) return c;
  }
  if (okBtn_ != nullptr) return okBtn_;
  return FindControl(L"closebtn");
}

std::wstring CMessageBoxWnd::AccessibleWindowName() {
  if (captionLbl_ != nullptr) return captionLbl_->GetText();
  const std::vector<std::wstring> texts = StaticTexts(PaintManager());
  return texts.empty() ? std::wstring() : texts.front();
}

std::wstring CMessageBoxWnd::AccessibleWindowDescription() {
  if (textLbl_ != nullptr) return textLbl_->GetText();
  std::vector<std::wstring> texts = StaticTexts(PaintManager());
  std::wstring message;
  // Joins every text after the first with single spaces; {"Error", "Disk full", "Retry?"} gives
  // "Disk full Retry?".
  for (size_t i = 1; i < texts.size(); ++i) message += (message.empty() ? L"" : L" ") + texts[i];
  return message;
}

long CMessageBoxWnd::AccessibleWindowRole() { return ROLE_SYSTEM_DIALOG; }

void CMessageBoxWnd::OnClick(SkinUI::TNotify& msg) {
  if (msg.sender != nullptr && msg.sender->GetName() == L"okBtn") {
    result_ = kMessageBoxOk;
    Close(IDOK);
  } else if (msg.sender != nullptr && msg.sender->GetName() == L"cancelBtn") {
    result_ = kMessageBoxCancel;
    Close(IDCANCEL);
  } else {
    CSkinFrame::OnClick(msg);
    // Set after the frame's own handling, so any other click that closes the box leaves
    // kMessageBoxOther as the result.
    result_ = kMessageBoxOther;
  }
}

int ShowMessageBox(SkinUI::CProcessSettings& settings, HWND owner, const SkinDescriptor& skin, const wchar_t* text,
                   const wchar_t* caption) {
  CMessageBoxWnd box(settings, skin);
  // When creation fails, the result is whatever the box held before any click.
  if (box.Create(owner, L"消息框", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0) == nullptr) return box.Result();
  if (text != nullptr && box.TextLabel() != nullptr) box.TextLabel()->SetText(text);
  if (caption != nullptr && box.CaptionLabel() != nullptr) box.CaptionLabel()->SetText(caption);
  box.CenterWindow();
  // The title a screen reader announces for the window is the prompt's
  // caption, not the generic one it was created with.
  const std::wstring title = box.AccessibleWindowName();
  if (!title.empty()) ::SetWindowTextW(box.GetHWND(), title.c_str());
  // Screen readers read a prompt as it opens: its caption and message.
  ::NotifyWinEvent(EVENT_SYSTEM_ALERT, box.GetHWND(), OBJID_CLIENT, CHILDID_SELF);
  box.ShowModal();
  return box.Result();
}
