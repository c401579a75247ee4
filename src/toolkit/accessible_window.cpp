/*
 * Serves a skinned window's client area to Microsoft Active Accessibility clients. On the first
 * WM_GETOBJECT for OBJID_CLIENT, CPaintManager::AnswerGetObject creates one CAccessibleWindow and
 * hands it out through oleacc's LresultFromObject; the object answers each query by asking the
 * manager. The manager lists the controls with a nonzero role once, depth-first in tree order. A
 * control's child id is its 1-based place in that list, and 0 is the window itself. Default
 * actions are posted back to the window and run later, NotifyShownChanges raises show and hide
 * events against the recorded shown states, and ReleaseAccessible disconnects the object so that
 * later calls fail.
 */
#include "toolkit/accessible_window.h"

#include <string>

#include "toolkit/layouts.h"
#include "toolkit/paint_manager.h"

namespace SkinUI {
namespace {

// Defined here: MinGW's import library would resolve IID_IAccessible to
// an import thunk instead of the GUID.
constexpr IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr IID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
using CreateStdAccessibleObjectFn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);

// oleacc is no KnownDLL: an elevated program must not take it from its own
// folder, so it is loaded by full path from the system folder, on first use.
HMODULE Oleacc() {
  // The lambda runs once, on the first call; a failed load is kept as null too, so later calls do
  // not try again.
  static HMODULE module = [] {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure, and a value of MAX_PATH or more when the buffer is
    // too small, in which case nothing usable was written.
    if (n == 0 || n >= MAX_PATH) return static_cast<HMODULE>(nullptr);
    const std::wstring path = std::wstring(folder, n) + L"\\oleacc.dll";
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  return module;
}

template <typename Fn>
Fn OleaccFunction(const char* name) {
  HMODULE module = Oleacc();
  // The cast goes through void* to turn the FARPROC into the typed pointer; the result is null
  // when oleacc or the export is missing.
  return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// An empty text gives S_FALSE with a null BSTR. Otherwise the caller owns the new BSTR, sized from
// the string's length rather than from a terminator.
HRESULT Text(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void SetI4(VARIANT* v, long value) {
  ::VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

// A control counts as shown only when it is visible up its tree and its laid-out rectangle is not
// empty, so a zero-size control is treated as hidden.
bool Shown(const CControl* c) { return c->IsVisibleInTree() && !IsEmpty(c->GetPos()); }

}  // namespace

LRESULT CAccessibleWindow::Answer(WPARAM wParam) {
  auto lresultFromObject = OleaccFunction<LresultFromObjectFn>("LresultFromObject");
  if (lresultFromObject == nullptr) return 0;
  // The object is marshalled into the asking process: the UI thread becomes
  // a single-threaded apartment, so calls from outside arrive through its
  // message loop, never beside it.
  static thread_local const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  // The manager keeps its own reference in accObject_; the LRESULT is what the window procedure
  // returns for WM_GETOBJECT.
  return lresultFromObject(kIidAccessible, wParam, static_cast<IAccessible*>(this));
}

HRESULT CAccessibleWindow::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  // IAccessible derives from IDispatch, which derives from IUnknown, so the same pointer serves
  // all three interfaces.
  if (IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, kIidDispatch) || IsEqualIID(riid, kIidAccessible)) {
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CAccessibleWindow::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

// The count starts at 1 for the manager's reference. Because the destructor is private, only this
// deletion ends the object, once the manager and every client have let go.
ULONG CAccessibleWindow::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CAccessibleWindow::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

// For example, with 3 listed controls, ids 1 to 3 pass and 4 gives E_INVALIDARG. Callers rely on
// this: once it succeeds with a nonzero id, AccessibleChild(id) is not null and can be used
// without a check.
HRESULT CAccessibleWindow::Check(const VARIANT& child, long& id) const {
  if (manager_ == nullptr) return RPC_E_DISCONNECTED;
  if (child.vt != VT_I4) return E_INVALIDARG;
  id = child.lVal;
  if (id == CHILDID_SELF) return S_OK;
  return manager_->AccessibleChild(id) != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT CAccessibleWindow::get_accParent(IDispatch** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  if (manager_ == nullptr) return RPC_E_DISCONNECTED;
  auto create = OleaccFunction<CreateStdAccessibleObjectFn>("CreateStdAccessibleObject");
  if (create == nullptr) return S_FALSE;
  // The system's object of the window frame.
  return create(window_, OBJID_WINDOW, kIidDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CAccessibleWindow::get_accChildCount(long* count) {
  if (count == nullptr) return E_POINTER;
  if (manager_ == nullptr) return RPC_E_DISCONNECTED;
  *count = static_cast<long>(manager_->AccessibleChildren().size());
  return S_OK;
}

HRESULT CAccessibleWindow::get_accChild(VARIANT child, IDispatch** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  // The controls are simple elements of this object.
  return id == CHILDID_SELF ? E_INVALIDARG : S_FALSE;
}

HRESULT CAccessibleWindow::get_accName(VARIANT child, BSTR* name) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  if (id == CHILDID_SELF) {
    IAccessibleWindowInfo* info = manager_->GetAccessibleWindowInfo();
    // Without window information the name is empty, which Text reports as S_FALSE.
    return Text(info != nullptr ? info->AccessibleWindowName() : std::wstring(), name);
  }
  return Text(manager_->AccessibleChild(id)->AccessibleName(), name);
}

HRESULT CAccessibleWindow::get_accValue(VARIANT child, BSTR* value) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  if (id == CHILDID_SELF) return Text(std::wstring(), value);
  CControl* c = manager_->AccessibleChild(id);
  const std::wstring v = c->AccessibleValue();
  // A text field that is empty still has a value.
  if (v.empty() && c->AccessibleRole() == ROLE_SYSTEM_TEXT && value != nullptr) {
    *value = ::SysAllocString(L"");
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  return Text(v, value);
}

HRESULT CAccessibleWindow::get_accDescription(VARIANT child, BSTR* description) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  IAccessibleWindowInfo* info = manager_->GetAccessibleWindowInfo();
  if (id != CHILDID_SELF || info == nullptr) return Text(std::wstring(), description);
  return Text(info->AccessibleWindowDescription(), description);
}

HRESULT CAccessibleWindow::get_accRole(VARIANT child, VARIANT* role) {
  if (role == nullptr) return E_POINTER;
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  IAccessibleWindowInfo* info = manager_->GetAccessibleWindowInfo();
  // For the window itself the role comes from the window information, or ROLE_SYSTEM_CLIENT when
  // there is none.
  SetI4(role, id != CHILDID_SELF ? manager_->AccessibleChild(id)->AccessibleRole()
              : info != nullptr  ? info->AccessibleWindowRole()
                                 : ROLE_SYSTEM_CLIENT);
  return S_OK;
}

HRESULT CAccessibleWindow::get_accState(VARIANT child, VARIANT* state) {
  if (state == nullptr) return E_POINTER;
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  if (id == CHILDID_SELF) {
    // The window's own state comes from its HWND's keyboard focus and visibility, not from any
    // control.
    long s = STATE_SYSTEM_FOCUSABLE;
    if (::GetFocus() == window_) s |= STATE_SYSTEM_FOCUSED;
    if (!::IsWindowVisible(window_)) s |= STATE_SYSTEM_INVISIBLE;
    SetI4(state, s);
  } else {
    SetI4(state, manager_->AccessibleStateOf(manager_->AccessibleChild(id)));
  }
  return S_OK;
}

HRESULT CAccessibleWindow::get_accHelp(VARIANT child, BSTR* help) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  return FAILED(hr) ? hr : Text(std::wstring(), help);
}

HRESULT CAccessibleWindow::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
  if (file != nullptr) *file = nullptr;
  if (topic != nullptr) *topic = 0;
  // Not supported for the window or any child, so the arguments are not checked.
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CAccessibleWindow::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  return FAILED(hr) ? hr : Text(std::wstring(), shortcut);
}

HRESULT CAccessibleWindow::get_accFocus(VARIANT* focus) {
  if (focus == nullptr) return E_POINTER;
  ::VariantInit(focus);
  if (manager_ == nullptr) return RPC_E_DISCONNECTED;
  const HWND keyboard = ::GetFocus();
  // When the focus is outside the window, the result is S_FALSE with an empty VARIANT. Inside it,
  // the id is 0 when the manager's focused control is null or not listed, which names the window
  // itself.
  if (keyboard != window_ && !::IsChild(window_, keyboard)) return S_FALSE;
  const long id = manager_->AccessibleId(manager_->GetFocus());
  SetI4(focus, id);
  return S_OK;
}

HRESULT CAccessibleWindow::get_accSelection(VARIANT* selection) {
  if (selection == nullptr) return E_POINTER;
  ::VariantInit(selection);
  return manager_ == nullptr ? RPC_E_DISCONNECTED : S_FALSE;
}

HRESULT CAccessibleWindow::get_accDefaultAction(VARIANT child, BSTR* action) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  return Text(id == CHILDID_SELF ? std::wstring() : manager_->AccessibleChild(id)->AccessibleAction(), action);
}

HRESULT CAccessibleWindow::accSelect(long flags, VARIANT child) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  // Only SELFLAG_TAKEFOCUS is honoured. A control that cannot take the focus gives S_FALSE rather
  // than an error.
  if (id == CHILDID_SELF || (flags & SELFLAG_TAKEFOCUS) == 0) return E_INVALIDARG;
  CControl* c = manager_->AccessibleChild(id);
  if (!c->CanTakeFocus()) return S_FALSE;
  c->SetFocus();
  return S_OK;
}

HRESULT CAccessibleWindow::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  RECT rc{};
  if (id == CHILDID_SELF) {
    ::GetClientRect(window_, &rc);
  } else {
    // A pending layout is done first, so the rectangle is not stale. For example, a control at
    // (10,20)-(110,50) in a client area whose origin is at screen (300,200) gives left 310, top
    // 220, width 100 and height 30.
    manager_->LayoutNow();
    rc = manager_->AccessibleChild(id)->GetPos();
  }
  POINT origin{rc.left, rc.top};
  ::ClientToScreen(window_, &origin);
  *left = origin.x;
  *top = origin.y;
  *width = rc.right - rc.left;
  *height = rc.bottom - rc.top;
  return S_OK;
}

HRESULT CAccessibleWindow::accNavigate(long dir, VARIANT start, VARIANT* end) {
  if (end == nullptr) return E_POINTER;
  ::VariantInit(end);
  long id = 0;
  const HRESULT hr = Check(start, id);
  if (FAILED(hr)) return hr;
  // Navigation covers only the flat list. With 3 controls: FIRSTCHILD from the window gives 1;
  // NEXT from 3, PREVIOUS from 1 and NEXT from the window all give 0, which becomes S_FALSE.
  // LASTCHILD with no controls also gives S_FALSE.
  const long count = static_cast<long>(manager_->AccessibleChildren().size());
  long to = 0;
  switch (dir) {
    case NAVDIR_FIRSTCHILD:
      if (id != CHILDID_SELF) return E_INVALIDARG;
      to = count > 0 ? 1 : 0;
      break;
    case NAVDIR_LASTCHILD:
      if (id != CHILDID_SELF) return E_INVALIDARG;
      to = count;
      break;
    case NAVDIR_NEXT:
      to = id != CHILDID_SELF && id < count ? id + 1 : 0;
      break;
    case NAVDIR_PREVIOUS:
      to = id > 1 ? id - 1 : 0;
      break;
    default:
      return E_NOTIMPL;
  }
  if (to == 0) return S_FALSE;
  SetI4(end, to);
  return S_OK;
}

HRESULT CAccessibleWindow::accHitTest(long x, long y, VARIANT* child) {
  if (child == nullptr) return E_POINTER;
  ::VariantInit(child);
  if (manager_ == nullptr) return RPC_E_DISCONNECTED;
  POINT pt{x, y};
  ::ScreenToClient(window_, &pt);
  RECT client;
  ::GetClientRect(window_, &client);
  // A point outside the client area gives S_FALSE with an empty VARIANT.
  if (!PtInRect(&client, pt)) return S_FALSE;
  manager_->LayoutNow();
  long id = 0;
  // The search climbs from the deepest control under the point through its parents until it
  // reaches one that is listed.
  for (CControl* c = manager_->FindControlAt(pt); c != nullptr && id == 0; c = c->GetParent()) {
    id = manager_->AccessibleId(c);
  }
  // Labels and pictures take no mouse: look for one under the point.
  if (id == 0) {
    const auto& children = manager_->AccessibleChildren();
    // The search goes backwards, so the last control in tree order that contains the point wins.
    // If none does, id stays 0 and the window itself is returned with S_OK.
    for (size_t i = children.size(); i-- > 0 && id == 0;) {
      if (Shown(children[i]) && PtInRect(&children[i]->GetPos(), pt)) id = static_cast<long>(i + 1);
    }
  }
  SetI4(child, id);
  return S_OK;
}

HRESULT CAccessibleWindow::accDoDefaultAction(VARIANT child) {
  long id = 0;
  const HRESULT hr = Check(child, id);
  if (FAILED(hr)) return hr;
  if (id == CHILDID_SELF) return DISP_E_MEMBERNOTFOUND;
  CControl* c = manager_->AccessibleChild(id);
  if (c->AccessibleAction().empty()) return DISP_E_MEMBERNOTFOUND;
  // A control that is hidden or disabled has an action but cannot take it now, hence E_FAIL rather
  // than DISP_E_MEMBERNOTFOUND.
  if (!Shown(c) || !c->IsEnabled()) return E_FAIL;
  // Posting lets the client's call return before the control acts.
  manager_->PostDefaultAction(id);
  return S_OK;
}

// The paint manager's side.

const std::vector<CControl*>& CPaintManager::AccessibleChildren() {
  // The list is built once. Containers are always walked into, so the children of a container
  // without a role are still listed. The shown states recorded here are the baseline for
  // NotifyShownChanges.
  if (!accListed_ && root_) {
    accListed_ = true;
    struct Walk {
      static void Collect(CControl* c, std::vector<CControl*>& out) {
        if (c->AccessibleRole() != 0) out.push_back(c);
        if (CContainer* k = c->AsContainer()) {
          for (int i = 0; i < k->GetCount(); ++i) Collect(k->GetItemAt(i), out);
        }
      }
    };
    Walk::Collect(root_.get(), accChildren_);
    accShown_.assign(accChildren_.size(), false);
    for (size_t i = 0; i < accChildren_.size(); ++i) accShown_[i] = Shown(accChildren_[i]);
  }
  return accChildren_;
}

// A linear search; a null or unlisted control gives 0.
long CPaintManager::AccessibleId(const CControl* control) {
  if (control == nullptr) return 0;
  const auto& children = AccessibleChildren();
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i] == control) return static_cast<long>(i + 1);
  }
  return 0;
}

CControl* CPaintManager::AccessibleChild(long id) {
  const auto& children = AccessibleChildren();
  // Id 0, a negative id or one past the end gives null, so the window itself never maps to a
  // control.
  return id >= 1 && static_cast<size_t>(id) <= children.size() ? children[static_cast<size_t>(id) - 1] : nullptr;
}

bool CPaintManager::WindowHasKeyboard() const {
  const HWND keyboard = ::GetFocus();
  return window_ != nullptr && keyboard != nullptr && (keyboard == window_ || ::IsChild(window_, keyboard));
}

long CPaintManager::AccessibleStateOf(CControl* c) {
  if (c == nullptr) return 0;
  // The control's own state bits are combined with those derived from layout, enablement and
  // focus.
  long state = c->AccessibleState();
  LayoutNow();
  if (!Shown(c)) state |= STATE_SYSTEM_INVISIBLE;
  if (!c->IsEnabled()) state |= STATE_SYSTEM_UNAVAILABLE;
  if (c->CanTakeFocus()) state |= STATE_SYSTEM_FOCUSABLE;
  // A control is reported focused only while the window holds the keyboard focus, matching
  // get_accFocus.
  if (c == focus_ && WindowHasKeyboard()) state |= STATE_SYSTEM_FOCUSED;
  return state;
}

void CPaintManager::NotifyAccessible(DWORD event, const CControl* control) {
  if (window_ == nullptr) return;
  long id = CHILDID_SELF;
  if (control != nullptr) {
    id = AccessibleId(control);
    // An unlisted control raises no event, because clients could not address it by id.
    if (id == 0) return;
  }
  ::NotifyWinEvent(event, window_, OBJID_CLIENT, id);
}

void CPaintManager::NotifyShownChanges() {
  if (!root_) return;
  // The first call only builds the list and the baseline; there is nothing earlier to compare
  // against, so no events are raised.
  if (!accListed_) {
    AccessibleChildren();
    return;
  }
  for (size_t i = 0; i < accChildren_.size(); ++i) {
    const bool shown = Shown(accChildren_[i]);
    if (shown == accShown_[i]) continue;
    accShown_[i] = shown;
    ::NotifyWinEvent(shown ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, window_, OBJID_CLIENT, static_cast<long>(i + 1));
  }
}

void CPaintManager::PostDefaultAction(long id) {
  if (window_ != nullptr) ::PostMessageW(window_, WM_SKIN_ACCESSIBLE_ACTION, static_cast<WPARAM>(id), 0);
}

void CPaintManager::RunDefaultAction(long id) {
  CControl* c = AccessibleChild(id);
  // Everything is checked again, because the control may have changed between posting the action
  // and handling it.
  if (c == nullptr || !Shown(c) || !c->IsEnabled() || c->AccessibleAction().empty()) return;
  // As a click: the pressed control takes the focus, then acts.
  if (c->CanTakeFocus()) c->SetFocus();
  c->Activate();
}

LRESULT CPaintManager::AnswerGetObject(WPARAM wParam, LPARAM lParam) {
  // Only OBJID_CLIENT is answered; any other object id, or a window that is gone, returns 0.
  if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT) || window_ == nullptr) return 0;
  // The object is created lazily and reused for every later request.
  if (!accObject_) accObject_.attach(new CAccessibleWindow(this, window_));
  return accObject_->Answer(wParam);
}

void CPaintManager::ReleaseAccessible() {
  if (!accObject_) return;
  // Disconnecting first makes calls still arriving fail as disconnected instead of reaching a
  // manager that is going. reset then drops only the manager's reference.
  accObject_->Disconnect();
  // Proxies in other processes let go of the object now.
  ::CoDisconnectObject(static_cast<IAccessible*>(accObject_.get()), 0);
  accObject_.reset();
}

}  // namespace SkinUI
