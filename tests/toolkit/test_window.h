#pragma once
// A skinned window for the tests: any skin of the test archive, recording
// what it is told.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message_pump.h"
#include "toolkit/skin_window_base.h"

struct NoteRecord {
  std::wstring type;
  std::wstring sender;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD thread = 0;
};

class CTestWindow : public SkinUI::CSkinWindowBase {
 public:
  // With the test program's settings, or a test's own.
  explicit CTestWindow(std::wstring skin, UINT resource = 147)
      : CTestWindow(TestSettings(), std::move(skin), resource) {}
  CTestWindow(SkinUI::CProcessSettings& settings, std::wstring skin, UINT resource = 147)
      : CSkinWindowBase(settings), skin_(std::move(skin)), resource_(resource) {}

  std::wstring GetSkinFolder() const override { return L""; }
  std::wstring GetSkinFile() const override { return skin_; }
  UINT GetResourceID() const override { return resource_; }
  std::wstring GetWindowClassName() const override { return L"ToolkitTestWnd"; }
  std::unique_ptr<SkinUI::CControl> CreateControl(const std::wstring& name) override;

  // Creates the window visible at (x, y) with the installer's window
  // style; the skin gives its size.
  bool Open(HWND owner = nullptr, int x = 100, int y = 100, DWORD style = WS_VISIBLE | WS_OVERLAPPEDWINDOW);
  void Notify(SkinUI::TNotify& msg) override;

  template <typename T>
  T* Find(const std::wstring& name) {
    return dynamic_cast<T*>(FindControl(name));
  }
  std::vector<NoteRecord> NotesOf(const std::wstring& type) const;

  int initCalls = 0;
  std::vector<NoteRecord> notes;
  std::function<void(SkinUI::TNotify&)> onNotify;

 protected:
  void InitWindow() override { ++initCalls; }

 private:
  std::wstring skin_;
  UINT resource_;
};

std::wstring BuildDir();  // Windows path of the build folder, with "\"
std::wstring SourceDir();
