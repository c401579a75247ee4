#pragma once
// What the skinned windows of a program share: where their skins come from,
// the display scale override, the focus cues, the shadows and the paint
// managers of the UI thread's windows (the modal loops let them see messages
// first). The entry routine makes one and hands it to every window it
// opens; a test or a tool makes its own. It outlives the windows made with
// it.

#include <windows.h>

#include <string>
#include <vector>

namespace SkinUI {

class CPaintManager;

enum class SkinResourceKind { File, Packed };

class CProcessSettings {
 public:
  // instance: the module whose resources hold the skins (this program's
  // when null); kind: the form skins come in unless a window says another.
  explicit CProcessSettings(HINSTANCE instance = nullptr, SkinResourceKind kind = SkinResourceKind::Packed);
  CProcessSettings(const CProcessSettings&) = delete;
  CProcessSettings& operator=(const CProcessSettings&) = delete;

  HINSTANCE Instance() const;
  SkinResourceKind ResourceKind() const { return resourceKind_; }
  void SetResourceKind(SkinResourceKind kind) { resourceKind_ = kind; }
  // The folder of loose skins and images, with a trailing "\": the
  // executable's folder unless set.
  void SetResourceFolder(const std::wstring& folder);
  std::wstring ResourceFolder() const;

  // Display scale. The skin's sizes are pixels at 96 DPI; every window
  // scales them by its own DPI. A window's DPI is the override when one is
  // set (the skin viewer's --dpi; anything outside 48..960 clears it), else
  // GetDpiForWindow where the system has it, else the screen's LOGPIXELSY.
  void SetDpiOverride(int dpi);
  int DpiForWindow(HWND window) const;
  // The DPI a window made with these settings shows its skin at (the one
  // DpiForWindow gives for any other window).
  int DpiOfWindow(HWND window) const;

  // Whether frames show the drop shadow their skin asks for (where
  // CWindowShadow::Initialize says it can be drawn); none unless set.
  void SetShadows(bool shown) { shadows_ = shown; }
  bool Shadows() const { return shadows_; }

  // Lets the windows see a message of the modal loop first; true when it
  // was consumed and must not be dispatched.
  bool TranslateMessage(const MSG* msg);

  // Focus rings are drawn once the keyboard was used, in every window (as
  // Windows shows focus cues).
  void ShowFocusCues() { SetFocusCues(true); }
  void SetFocusCues(bool shown);
  bool FocusCuesShown() const { return focusCues_; }

 private:
  // A paint manager belongs while its window exists.
  friend class CPaintManager;
  void Register(CPaintManager* manager);
  void Unregister(CPaintManager* manager);

  HINSTANCE instance_;
  SkinResourceKind resourceKind_;
  std::wstring resourceFolder_;
  int dpiOverride_ = 0;
  bool focusCues_ = false;
  bool shadows_ = false;
  std::vector<CPaintManager*> managers_;
};

}  // namespace SkinUI
