#include "ui/message_box.h"

void CMessageBoxWnd::InitWindow() {
  InitFrame();
  ApplyFrameStyles();
  okBtn_ = FindControl(L"okBtn");
  cancelBtn_ = FindControl(L"cancelBtn");
  textLbl_ = FindControl(L"textLbl");
  captionLbl_ = FindControl(L"captionLbl");
}

void CMessageBoxWnd::OnClick(SkinUI::TNotify& msg) {
  if (msg.sender != nullptr && msg.sender->GetName() == L"okBtn") {
    result_ = kMessageBoxOk;
    Close(IDOK);
  } else if (msg.sender != nullptr && msg.sender->GetName() == L"cancelBtn") {
    result_ = kMessageBoxCancel;
    Close(IDCANCEL);
  } else {
    CSkinFrame::OnClick(msg);
    result_ = kMessageBoxOther;
  }
}

int ShowMessageBox(HWND owner, const SkinDescriptor& skin, const wchar_t* text, const wchar_t* caption) {
  CMessageBoxWnd box(skin);
  if (box.Create(owner, L"消息框", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0) == nullptr) return box.Result();
  if (text != nullptr && box.TextLabel() != nullptr) box.TextLabel()->SetText(text);
  if (caption != nullptr && box.CaptionLabel() != nullptr) box.CaptionLabel()->SetText(caption);
  box.CenterWindow();
  box.ShowModal();
  return box.Result();
}
