/*
 * Builds skin descriptors from a skin file name and gives every installer window its frame.
 * InitFrame strips the caption and maximise box and then sets up the drop shadow from the skin's
 * window attributes, and OnDpiChanged rescales that shadow later. Attribute values are parsed
 * strictly: a malformed one leaves the shadow's matching setting untouched.
 */
#include "ui/skin_frame.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>

#include "toolkit/skin_image.h"

namespace {

// A whole decimal integer, or false.
bool ParseInt(const std::wstring& text, int& value) {
  // Trailing text such as "12px" fails the end check and an out-of-range number fails on errno; on
  // failure value is left as it was.
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  errno = 0;
  const long v = std::wcstol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != L'\0' || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Four decimal integers separated by commas.
bool ParseRect(const std::wstring& text, RECT& rc) {
  // "1,2,3,4" gives {1,2,3,4}; "1,2,3" fails for want of a fourth number, and "1,2,3,4,5" fails on
  // its trailing text. On failure rc is untouched, so a caller's zeroed corner stands.
  long v[4];
  const wchar_t* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    wchar_t* end = nullptr;
    v[i] = std::wcstol(p, &end, 10);
    if (end == p) return false;
    p = end;
    if (i < 3) {
      if (*p != L',') return false;
      ++p;
    }
  }
  if (*p != L'\0') return false;
  rc = {v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace

SkinDescriptor SkinFor(const std::wstring& file) {
  SkinDescriptor skin;
  skin.file = file;
  // "MainWnd.xml" gives "MainWnd"; with no dot, find_last_of returns npos and substr(0, npos)
  // keeps the whole name.
  skin.className = file.substr(0, file.find_last_of(L'.'));
  return skin;
}

CSkinFrame::~CSkinFrame() {
  if (GetHWND() != nullptr && ::IsWindow(GetHWND())) ::DestroyWindow(GetHWND());
}

// Clearing topmost alone does not take the window out of the topmost band, and a removed caption
// is not redrawn until the frame is recomputed; SetWindowPos with HWND_NOTOPMOST and
// SWP_FRAMECHANGED does both, without moving, sizing or activating.
void CSkinFrame::ApplyFrameStyles() {
  HWND hwnd = GetHWND();
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR wantedStyle =
      (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_MAXIMIZEBOX)) | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  const LONG_PTR exStyle = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  const LONG_PTR wantedExStyle = exStyle & ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
  // Usually the skin's creation and the frame's initialisation have applied
  // all of it already; every style change and frame change is a round trip
  // to the display on the way to the first paint.
  if (style == wantedStyle && exStyle == wantedExStyle) return;
  if (style != wantedStyle) ::SetWindowLongPtrW(hwnd, GWL_STYLE, wantedStyle);
  if (exStyle != wantedExStyle) ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wantedExStyle);
  ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CSkinFrame::InitFrame() {
  HWND hwnd = GetHWND();
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR wanted = style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_MAXIMIZEBOX);
  if (wanted != style) ::SetWindowLongPtrW(hwnd, GWL_STYLE, wanted);
  SetUpShadow();
}

void CSkinFrame::OnDpiChanged(int dpi) {
  shadow_.SetDpi(dpi);
  const std::wstring image = GetWindowAttribute(L"shadowimage");
  if (!image.empty() && shadow_.ShadowWindow() != nullptr) {
    RECT corner{0, 0, 0, 0};
    ParseRect(GetWindowAttribute(L"shadowcorner"), corner);
    shadow_.SetImage(PaintManager().GetImage(image, false, 0), corner);
  }
}

void CSkinFrame::SetUpShadow() {
  // Both the process-wide setting and the skin's showshadow attribute must allow a shadow. The
  // attribute is compared without regard to case, so "TRUE" counts and a missing attribute does
  // not.
  if (!ProcessSettings().Shadows() || _wcsicmp(GetWindowAttribute(L"showshadow").c_str(), L"true") != 0) return;
  shadow_.SetDpi(PaintManager().GetDpi());
  if (!shadow_.Create(GetHWND())) return;

  const std::wstring image = GetWindowAttribute(L"shadowimage");
  if (!image.empty()) {
    RECT corner{0, 0, 0, 0};
    ParseRect(GetWindowAttribute(L"shadowcorner"), corner);
    shadow_.SetImage(PaintManager().GetImage(image, false, 0), corner);
  }
  int value = 0;
  if (ParseInt(GetWindowAttribute(L"shadowsize"), value)) shadow_.SetSize(value);
  // Sharpness and darkness must be non-negative; size and position are taken as given, negative
  // values included.
  if (ParseInt(GetWindowAttribute(L"shadowsharpness"), value) && value >= 0) shadow_.SetSharpness(value);
  if (ParseInt(GetWindowAttribute(L"shadowdarkness"), value) && value >= 0) shadow_.SetDarkness(value);

  const std::wstring position = GetWindowAttribute(L"shadowposition");
  // "3,-2" offsets the shadow by 3 and -2; without a comma, or with either half not a whole
  // number, the position is not set.
  const size_t comma = position.find(L',');
  int x = 0, y = 0;
  if (comma != std::wstring::npos && ParseInt(position.substr(0, comma), x) &&
      ParseInt(position.substr(comma + 1), y)) {
    shadow_.SetPosition(x, y);
  }

  std::wstring color = GetWindowAttribute(L"shadowcolor");
  // The '#' is optional: "#80000000" and "80000000" give the same colour. More than eight digits
  // or any non-hex character leaves the colour unset; the iswxdigit test refuses a leading sign or
  // space that wcstoul would accept.
  if (!color.empty() && color[0] == L'#') color.erase(0, 1);
  if (!color.empty() && color.size() <= 8) {
    wchar_t* end = nullptr;
    const unsigned long v = std::wcstoul(color.c_str(), &end, 16);
    if (*end == L'\0' && std::iswxdigit(color[0])) shadow_.SetColor(static_cast<uint32_t>(v));
  }
}
