#pragma once
// One per skinned window: owns the control tree, the fonts and images of
// the skin, the back buffer, control timers, input routing and the
// notifications of the window.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/control.h"
#include "toolkit/control_timers.h"
#include "toolkit/dib_surface.h"
#include "toolkit/font_table.h"
#include "toolkit/named_values.h"
#include "toolkit/notify.h"
#include "toolkit/notify_queue.h"
#include "toolkit/process_settings.h"
#include "toolkit/skin_image.h"
#include "toolkit/skin_values.h"
#include "utils/handle.h"

namespace SkinUI {

class CEditControl;
class CAccessibleWindow;

// Posted to run a control's default action for a screen reader (wParam:
// the accessible child id).
constexpr UINT WM_SKIN_ACCESSIBLE_ACTION = WM_APP + 2;

// What the window itself says to a screen reader (its client object).
class IAccessibleWindowInfo {
 public:
  virtual ~IAccessibleWindowInfo() = default;
  virtual std::wstring AccessibleWindowName() = 0;
  // A prompt's message; empty otherwise.
  virtual std::wstring AccessibleWindowDescription() = 0;
  virtual long AccessibleWindowRole() = 0;
};

class CPaintManager {
 public:
  // The settings are those of the window's program; they outlive it.
  explicit CPaintManager(CProcessSettings& settings);
  ~CPaintManager();
  CPaintManager(const CPaintManager&) = delete;
  CPaintManager& operator=(const CPaintManager&) = delete;

  CProcessSettings& Settings() const { return settings_; }

  // The DPI the window shows its skin at (see CProcessSettings::DpiForWindow).
  int GetDpi() const { return dpi_; }
  // Fonts are made again at the new height, images taken at the new scale
  // and the tree laid out again.
  void SetDpi(int dpi);
  // A length of the skin (96 DPI pixels) at the window's DPI.
  int Scale(int value) const { return ::MulDiv(value, dpi_, 96); }
  RECT Scale(const RECT& rc) const { return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)}; }
  SIZE Scale(SIZE sz) const { return SIZE{Scale(sz.cx), Scale(sz.cy)}; }
  // A window pixel length in skin pixels, rounded up (what a fixed size must
  // be to hold it).
  int Unscale(int value) const { return value <= 0 ? value : (value * 96 + dpi_ - 1) / dpi_; }

  void Init(HWND window);
  // The window is going away: forgets it, drops queued notifications and
  // releases the tree.
  void Detach();
  HWND GetPaintWindow() const { return window_; }

  // Takes ownership of the tree and initialises its controls.
  void AttachRoot(std::unique_ptr<CControl> root);
  CControl* GetRoot() const { return root_.get(); }
  CControl* FindControl(const std::wstring& name) const;
  CControl* FindControlAt(POINT pt) const;

  // Window attributes of the skin, in skin pixels (96 DPI).
  void SetInitSize(int cx, int cy);
  SIZE GetInitSize() const { return initSize_; }
  void SetCaptionRect(const RECT& rc) { caption_ = rc; }
  const RECT& GetCaptionRect() const { return caption_; }
  void SetRoundCorner(SIZE corner);
  SIZE GetRoundCorner() const { return roundCorner_; }
  void AddWindowAttribute(const std::wstring& name, const std::wstring& value);
  // Empty when the skin does not set it.
  std::wstring GetWindowAttribute(const std::wstring& name) const;
  bool HasWindowAttribute(const std::wstring& name) const;

  // Fonts of the skin, by the "id" of their Font element.
  void AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic, bool isDefault);
  // Unknown ids give the default font.
  HFONT GetFont(int id) const;
  const FontInfo& GetFontInfo(int id) const;
  // Extent of one line of text in a font.
  SIZE MeasureText(int fontId, const std::wstring& text) const;
  // Breaks text into lines no wider than width ("\n" always breaks).
  std::vector<std::wstring> BreakLines(int fontId, const std::wstring& text, int width) const;
  // Draws text into a surface through GDI (grey-scale anti-aliased), as one
  // line or broken into lines to the rectangle's width.
  void DrawString(CSurface& surface, const RECT& clip, const std::wstring& text, const RECT& rc, int fontId,
                  HAlign halign, VAlign valign, bool multiline, bool endEllipsis, uint32_t argb);

  // Default attributes for an element name, applied before its own.
  void AddDefaultAttributes(const std::wstring& elementName, const std::wstring& attributes);
  std::wstring GetDefaultAttributes(const std::wstring& elementName) const;

  // Images at the window's scale: the archive's rendering nearest to it,
  // resampled to the exact size when it is not the same.
  std::shared_ptr<const CImage> GetImage(const std::wstring& file, bool hasMask, uint32_t mask);
  // Draws an image string's image into a control rectangle at the window's
  // scale; false when it names no readable image.
  bool DrawImage(CSurface& surface, const ImageDesc& desc, const RECT& control, const RECT& clip);
  // For a big image the window no longer shows (see CImageCache::Forget).
  void ReleaseImage(const std::wstring& file) { images_.Forget(file); }

  // Notifications go to every listener: at once, or queued and delivered
  // later on the UI thread (the only call that may come from any thread).
  void AddNotifier(INotifyListener* listener);
  void RemoveNotifier(INotifyListener* listener);
  void SendNotify(CControl* sender, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0, bool async = false);
  void AddPreMessageFilter(IMessageFilter* filter);
  void RemovePreMessageFilter(IMessageFilter* filter);

  // Timers owned by a control; setting an existing one restarts it with
  // the new period.
  bool SetTimer(CControl* control, UINT id, UINT elapse);
  bool KillTimer(CControl* control, UINT id);
  void KillTimers(CControl* control);
  bool HasTimer(const CControl* control, UINT id) const;

  CControl* GetFocus() const { return focus_; }
  void SetFocus(CControl* control);
  // Tab and Shift+Tab: the next or previous control that can take the
  // focus, in the order of the tree (top to bottom, left to right).
  void MoveFocus(bool forward);
  // Pressed by Enter while the focus is on no button (nothing, or a text
  // field).
  void SetDefaultButton(CControl* control) { defaultButton_ = control; }
  CControl* GetDefaultButton() const { return defaultButton_; }
  // The keys of the dialog keyboard: Tab, Enter and Escape (the window's
  // "closebtn", when shown, as if clicked). True when the key was taken.
  bool HandleNavigationKey(WPARAM key);
  // The ring around a focused control, in the skin's "focuscolor".
  RECT FocusRingRect(const CControl* control) const;
  uint32_t FocusColor() const;

  // Accessibility: the window's client object answers WM_GETOBJECT; its
  // children are the controls with a role, numbered from 1 in tree order.
  void SetAccessibleWindowInfo(IAccessibleWindowInfo* info) { accInfo_ = info; }
  IAccessibleWindowInfo* GetAccessibleWindowInfo() const { return accInfo_; }
  const std::vector<CControl*>& AccessibleChildren();
  // 0 for a control outside the accessible tree.
  long AccessibleId(const CControl* control);
  CControl* AccessibleChild(long id);
  // Shown, enabled, focused ... as seen by a screen reader.
  long AccessibleStateOf(CControl* control);
  // Tells screen readers (NotifyWinEvent) about a control, or the window
  // itself for null.
  void NotifyAccessible(DWORD event, const CControl* control);
  // The default action of a child, run from the message loop like a
  // click (a caller in another process does not wait for a prompt it opens).
  void PostDefaultAction(long id);
  // WM_GETOBJECT: the client object for OBJID_CLIENT, 0 for anything else.
  LRESULT AnswerGetObject(WPARAM wParam, LPARAM lParam);
  CControl* GetHot() const { return hot_; }
  CControl* GetPushed() const { return pushed_; }

  void Invalidate(const RECT& rc);
  void NeedUpdate();
  // Lays the tree out now if anything changed since the last layout.
  void LayoutNow();
  // Paints the whole client area into image (straight from the controls,
  // what the window shows; outside the window region alpha is 0).
  void RenderToImage(CImage& image);

  // The toolkit's message handling; true when the message was handled.
  bool MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool PreMessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Called by a control that goes away: forgets every reference to it.
  void ReapControl(CControl* control);
  // The control (or one inside it) was hidden: it loses hot, pushed and
  // focused state.
  void ForgetInput(CControl* control);
  // Releases the tree (or, while a message of this window is being
  // handled, as soon as that handling ends).
  void ReleaseTree();

  // What the window has painted: a window not painted yet paints as it is
  // activated; tests and the benchmark read the rest.
  struct Stats {
    int paints = 0;
    RECT lastPaint{0, 0, 0, 0};
    LONGLONG firstPaintDone = 0;  // QueryPerformanceCounter at the end of the first paint
  };
  const Stats& GetStats() const { return stats_; }
  // Private messages posted for queued notifications so far.
  int QueuedPosts() const { return queue_.Posts(); }
  // Queued notifications not yet taken by the UI thread.
  size_t PendingNotifications();

 private:
  // Redraws the focus rings when the cues come or go.
  friend class CProcessSettings;

  void Paint();
  void RenderArea(const RECT& area);
  bool EnsureBackBuffer(int width, int height);
  void DeliverQueued();
  void ApplyRegion();
  void DeliverNotify(TNotify& msg);
  void UpdateHot(POINT pt);
  void ReleaseTreeNow();
  void InvalidateFocusRing(const CControl* control);
  // Announces controls shown or hidden by the last layout.
  void NotifyShownChanges();
  void RunDefaultAction(long id);
  void ReleaseAccessible();
  bool WindowHasKeyboard() const;
  void ForEachControl(CControl* control, void (*fn)(CControl*));
  CEditControl* EditAt(HWND child) const;

  CProcessSettings& settings_;
  HWND window_ = nullptr;
  int dpi_ = 96;
  bool inLayout_ = false;
  std::unique_ptr<CControl> root_;
  bool layoutPending_ = true;
  int dispatchDepth_ = 0;
  bool releasePending_ = false;

  SIZE initSize_{0, 0};
  RECT caption_{0, 0, 0, 0};
  SIZE roundCorner_{0, 0};
  SIZE sizedTo_{-1, -1};  // the client size of the last WM_SIZE
  CNamedValues windowAttributes_;
  CNamedValues defaultAttributes_;

  CFontTable fonts_;

  CImageCache images_;

  std::vector<INotifyListener*> listeners_;
  std::vector<IMessageFilter*> preFilters_;
  CNotifyQueue queue_;
  CControlTimers timers_;

  CControl* focus_ = nullptr;
  CControl* defaultButton_ = nullptr;
  IAccessibleWindowInfo* accInfo_ = nullptr;
  Utils::ComPtr<CAccessibleWindow> accObject_;  // released at Detach
  std::vector<CControl*> accChildren_;
  std::vector<bool> accShown_;
  bool accListed_ = false;
  CControl* hot_ = nullptr;
  CControl* pushed_ = nullptr;
  bool mouseTracking_ = false;

  CDibSurface back_;

  Stats stats_;
};

}  // namespace SkinUI
