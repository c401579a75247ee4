#pragma once
// The soft drop shadow behind a frameless window: a layered, click-through
// pop-up owned by the window, drawn with per-pixel alpha along the window's
// region and moved, shown and hidden with it.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/canvas.h"

namespace SkinUI {

class CWindowShadow {
 public:
  CWindowShadow() = default;
  // Takes the shadow off its window (which may outlive it) and destroys it.
  ~CWindowShadow();
  CWindowShadow(const CWindowShadow&) = delete;
  CWindowShadow& operator=(const CWindowShadow&) = delete;

  enum class Support {
    Detect,  // wherever the system blends layered windows
    Always,  // wherever the layered-window function exists
  };
  // Registers the class "SkinShadowWnd" and says whether shadows can be
  // drawn; where they cannot, the frames simply have none (what the entry
  // routine puts in its CProcessSettings::SetShadows). Wine's X11 driver
  // shows a layered window's translucent pixels opaque unless a compositing
  // manager runs, which would frame every window in black, so Detect leaves
  // shadows out there.
  static bool Initialize(HINSTANCE instance, Support support = Support::Detect);
  // The system has the layered-window function.
  static bool IsAvailable();

  // Makes the shadow window for parent and follows it from then on.
  // False (and no shadow) when shadows are unavailable or parent already
  // has one.
  bool Create(HWND parent);

  // Each refuses a value outside its range and keeps the old one.
  bool SetSize(int size);             // -20..20
  bool SetSharpness(unsigned value);  // 0..20
  bool SetDarkness(unsigned value);   // 0..255
  bool SetPosition(int x, int y);     // each -20..20
  void SetColor(uint32_t colorRef);   // 0x00BBGGRR, the highest byte ignored
  // Size, sharpness, position and image corners are pixels at 96 DPI,
  // drawn at the window's DPI.
  void SetDpi(int dpi);
  int Dpi() const { return dpi_; }
  // A nine-grid image instead of the computed shadow; its corners are also
  // how far it reaches beyond each edge. Null goes back to the computed
  // shadow. False (nothing changed) for corners that are negative or do not
  // fit the image.
  bool SetImage(std::shared_ptr<const CImage> image, const RECT& corner);

  int Size() const { return size_; }
  unsigned Sharpness() const { return sharpness_; }
  unsigned Darkness() const { return darkness_; }
  POINT Position() const { return {xOffset_, yOffset_}; }
  uint32_t Color() const { return color_; }
  HWND ShadowWindow() const { return shadow_; }
  HWND Parent() const { return parent_; }
  bool IsVisible() const { return (state_ & kVisible) != 0; }

  // The premultiplied pixels (top-down rows) the shadow shows for its
  // window as it is now, and where on the screen they go.
  bool Render(std::vector<uint32_t>& bits, RECT& screenRect) const;

  // The opacity (0..255) of a shadow pixel at distance d (in pixels,
  // outward) from the window's outline; 0 and less is inside.
  static uint8_t OpacityAt(double d, int size, unsigned sharpness, unsigned darkness);

 private:
  enum : uint8_t { kEnabled = 1, kVisible = 2, kParentVisible = 4, kNeedsUpdate = 8 };

  int Px(int value) const { return ::MulDiv(value, dpi_, 96); }
  RECT ScaledCorner() const;
  static LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static CWindowShadow* Find(HWND parent);
  void OnParentMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void Update();
  void Show(bool show);
  void Detach();
  void RedrawIfVisible();
  void DrawComputed(std::vector<uint32_t>& bits, int width, int height, int parentWidth, int parentHeight) const;
  void DrawImage(std::vector<uint32_t>& bits, int width, int height) const;
  // Clears what the window itself covers (its region at (x, y)), so the
  // shadow, which lies above its owner, never tints the window.
  void ClearUnderParent(std::vector<uint32_t>& bits, int width, int height, int x, int y) const;

  HWND parent_ = nullptr;
  HWND shadow_ = nullptr;
  WNDPROC parentProc_ = nullptr;
  uint8_t state_ = 0;
  uint32_t color_ = 0;
  uint8_t darkness_ = 150;
  uint8_t sharpness_ = 5;
  int8_t size_ = 0;
  int8_t xOffset_ = 0;
  int8_t yOffset_ = 0;
  int dpi_ = 96;
  uint16_t lastWidth_ = 0;
  uint16_t lastHeight_ = 0;
  std::shared_ptr<const CImage> image_;
  RECT imageCorner_{0, 0, 0, 0};
};

}  // namespace SkinUI
