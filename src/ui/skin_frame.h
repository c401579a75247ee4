#pragma once
// The base of every installer window: a skinned window with its skin
// descriptor and its drop shadow.

#include <windows.h>

#include <string>

#include "toolkit/skin_window_base.h"
#include "toolkit/window_shadow.h"

// Where a window's skin comes from and the class its window registers.
struct SkinDescriptor {
  SkinUI::SkinResourceKind kind = SkinUI::SkinResourceKind::Packed;
  UINT resourceId = 147;
  std::wstring folder;
  std::wstring file;
  std::wstring className;
};

// The descriptor every installer window uses: packed resource 147, no
// folder, the window class named after the skin file ("MainWnd.xml" gives
// "MainWnd").
SkinDescriptor SkinFor(const std::wstring& file);

class CSkinFrame : public SkinUI::CSkinWindowBase {
 public:
  // The settings are the program's, handed down by the entry routine.
  CSkinFrame(SkinUI::CProcessSettings& settings, SkinDescriptor descriptor)
      : CSkinWindowBase(settings), descriptor_(std::move(descriptor)) {}
  // The window goes before the shadow it carries.
  ~CSkinFrame() override;

  std::wstring GetWindowClassName() const override { return descriptor_.className; }
  std::wstring GetSkinFolder() const override { return descriptor_.folder; }
  std::wstring GetSkinFile() const override { return descriptor_.file; }
  SkinUI::SkinResourceKind GetResourceKind() const override { return descriptor_.kind; }
  UINT GetResourceID() const override { return descriptor_.resourceId; }

  const SkinDescriptor& Descriptor() const { return descriptor_; }
  SkinUI::CWindowShadow& Shadow() { return shadow_; }

 protected:
  void InitWindow() override { InitFrame(); }
  // The shadow follows the window to the new scale.
  void OnDpiChanged(int dpi) override;
  // First thing of every installer window's initialisation: no caption or
  // maximise box, and the shadow the skin asks for.
  void InitFrame();
  // Removes the caption and maximise box, adds clip-children and
  // clip-siblings and clears the topmost extended style.
  void ApplyFrameStyles();

 private:
  void SetUpShadow();

  SkinDescriptor descriptor_;
  SkinUI::CWindowShadow shadow_;
};
