// access_probe: the installer's windows as a screen reader sees them, from
// another process, through Microsoft Active Accessibility. Output is UTF-8,
// tab-separated, one line each; tabs and line breaks inside texts are
// written as \t, \r and \n.
//
//   access_probe tree HWND       the client object, then every child:
//                                window  role name description state(hex) children
//                                child   id role name value state(hex) left,top,width,height action
//   access_probe do HWND NAME    the default action of the shown child of that name
//   access_probe focus HWND NAME gives that child the keyboard focus (accSelect)
//   access_probe events PID SECONDS
//                                the win events of that process's client objects
//                                (hooked out of context) for that long, or until
//                                the process ends:
//                                event ms name hwnd class child role name value description
//                                (ms: since the hook was set)
//
// Exit code 0; 1 when the object, the child or the action fails; 2 for bad
// arguments.
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "utils/text.h"

namespace {

// Not from the import library: with MinGW it can resolve to an import thunk.
constexpr IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

void PrintLine(const std::wstring& line) {
  const std::string utf8 = Utils::WideToNarrow(line + L"\n", CP_UTF8);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\t') {
      out += L"\\t";
    } else if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Hex(unsigned long long v) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%llx", v);
  return text;
}

VARIANT Child(long id) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// The texts of a child (empty when the call fails or gives nothing).
std::wstring Name(IAccessible* a, long id) {
  BSTR s = nullptr;
  std::wstring out;
  if (a->get_accName(Child(id), &s) == S_OK && s != nullptr) out = s;
  ::SysFreeString(s);
  return out;
}
std::wstring Value(IAccessible* a, long id) {
  BSTR s = nullptr;
  std::wstring out;
  if (a->get_accValue(Child(id), &s) == S_OK && s != nullptr) out = s;
  ::SysFreeString(s);
  return out;
}
std::wstring Description(IAccessible* a, long id) {
  BSTR s = nullptr;
  std::wstring out;
  if (a->get_accDescription(Child(id), &s) == S_OK && s != nullptr) out = s;
  ::SysFreeString(s);
  return out;
}
std::wstring Action(IAccessible* a, long id) {
  BSTR s = nullptr;
  std::wstring out;
  if (a->get_accDefaultAction(Child(id), &s) == S_OK && s != nullptr) out = s;
  ::SysFreeString(s);
  return out;
}
long I4(HRESULT hr, const VARIANT& v) { return SUCCEEDED(hr) && v.vt == VT_I4 ? v.lVal : -1; }
long Role(IAccessible* a, long id) {
  VARIANT v;
  ::VariantInit(&v);
  return I4(a->get_accRole(Child(id), &v), v);
}
long State(IAccessible* a, long id) {
  VARIANT v;
  ::VariantInit(&v);
  return I4(a->get_accState(Child(id), &v), v);
}

IAccessible* ClientOf(HWND window) {
  IAccessible* a = nullptr;
  const HRESULT hr = ::AccessibleObjectFromWindow(window, OBJID_CLIENT, kIidAccessible, reinterpret_cast<void**>(&a));
  if (FAILED(hr) || a == nullptr) {
    std::fwprintf(stderr, L"AccessibleObjectFromWindow failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return nullptr;
  }
  return a;
}

// The child ids as the system's walker gives them.
std::vector<long> Children(IAccessible* a) {
  long count = 0;
  std::vector<long> ids;
  if (FAILED(a->get_accChildCount(&count)) || count <= 0) return ids;
  std::vector<VARIANT> got(static_cast<size_t>(count));
  long obtained = 0;
  if (FAILED(::AccessibleChildren(a, 0, count, got.data(), &obtained))) return ids;
  for (long i = 0; i < obtained; ++i) {
    if (got[i].vt == VT_I4) ids.push_back(got[i].lVal);
    ::VariantClear(&got[i]);
  }
  return ids;
}

int Tree(HWND window) {
  IAccessible* a = ClientOf(window);
  if (a == nullptr) return 1;
  const std::vector<long> ids = Children(a);
  PrintLine(L"window\t" + std::to_wstring(Role(a, CHILDID_SELF)) + L"\t" + Escape(Name(a, CHILDID_SELF)) + L"\t" +
            Escape(Description(a, CHILDID_SELF)) + L"\t" + Hex(static_cast<unsigned long>(State(a, CHILDID_SELF))) +
            L"\t" + std::to_wstring(ids.size()));
  for (long id : ids) {
    long l = 0, t = 0, w = 0, h = 0;
    a->accLocation(&l, &t, &w, &h, Child(id));
    wchar_t where[96];
    std::swprintf(where, 96, L"%ld,%ld,%ld,%ld", l, t, w, h);
    PrintLine(L"child\t" + std::to_wstring(id) + L"\t" + std::to_wstring(Role(a, id)) + L"\t" + Escape(Name(a, id)) +
              L"\t" + Escape(Value(a, id)) + L"\t" + Hex(static_cast<unsigned long>(State(a, id))) + L"\t" + where +
              L"\t" + Escape(Action(a, id)));
  }
  a->Release();
  return 0;
}

int Act(HWND window, const std::wstring& name, bool focus) {
  IAccessible* a = ClientOf(window);
  if (a == nullptr) return 1;
  int rc = 1;
  for (long id : Children(a)) {
    if (Name(a, id) != name || (State(a, id) & STATE_SYSTEM_INVISIBLE) != 0) continue;
    const HRESULT hr = focus ? a->accSelect(SELFLAG_TAKEFOCUS, Child(id)) : a->accDoDefaultAction(Child(id));
    if (hr != S_OK) std::fwprintf(stderr, L"child %ld: 0x%08lx\n", id, static_cast<unsigned long>(hr));
    rc = hr == S_OK ? 0 : 1;
    break;
  }
  if (rc != 0) std::fwprintf(stderr, L"no shown child acted for that name\n");
  a->Release();
  return rc;
}

const wchar_t* EventName(DWORD event) {
  switch (event) {
    case EVENT_SYSTEM_ALERT:
      return L"alert";
    case EVENT_OBJECT_FOCUS:
      return L"focus";
    case EVENT_OBJECT_SHOW:
      return L"show";
    case EVENT_OBJECT_HIDE:
      return L"hide";
    case EVENT_OBJECT_STATECHANGE:
      return L"state";
    case EVENT_OBJECT_VALUECHANGE:
      return L"value";
    default:
      return nullptr;
  }
}

DWORD g_hooked = 0;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  const wchar_t* name = EventName(event);
  if (name == nullptr || object != OBJID_CLIENT || window == nullptr) return;
  wchar_t cls[128] = {};
  ::GetClassNameW(window, cls, 128);
  std::wstring line = L"event\t" + std::to_wstring(::GetTickCount() - g_hooked) + L"\t" + name + L"\t" +
                      Hex(reinterpret_cast<uintptr_t>(window)) + L"\t" + cls + L"\t" + std::to_wstring(child);
  IAccessible* a = nullptr;
  VARIANT v;
  ::VariantInit(&v);
  // The object may be gone already (a hidden prompt): the line then has
  // no texts.
  if (SUCCEEDED(::AccessibleObjectFromEvent(window, object, child, &a, &v)) && a != nullptr) {
    const long id = v.vt == VT_I4 ? v.lVal : CHILDID_SELF;
    line += L"\t" + std::to_wstring(Role(a, id)) + L"\t" + Escape(Name(a, id)) + L"\t" + Escape(Value(a, id)) + L"\t" +
            Escape(Description(a, id));
    a->Release();
  }
  PrintLine(line);
}

int Events(DWORD pid, DWORD seconds) {
  HWINEVENTHOOK hook =
      ::SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
  if (hook == nullptr) {
    std::fwprintf(stderr, L"SetWinEventHook failed: %lu\n", ::GetLastError());
    return 1;
  }
  g_hooked = ::GetTickCount();
  PrintLine(L"hooked");
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  const DWORD end = ::GetTickCount() + seconds * 1000;
  for (;;) {
    const DWORD now = ::GetTickCount();
    if (static_cast<LONG>(end - now) <= 0) break;
    const DWORD waited =
        ::MsgWaitForMultipleObjects(process != nullptr ? 1 : 0, &process, FALSE, end - now, QS_ALLINPUT);
    if (process != nullptr && waited == WAIT_OBJECT_0) break;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  // Events of the last moments are still queued.
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  ::UnhookWinEvent(hook);
  if (process != nullptr) ::CloseHandle(process);
  return 0;
}

HWND ParseWindow(const wchar_t* text) { return reinterpret_cast<HWND>(std::wcstoull(text, nullptr, 16)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argv[1];
  int rc = 2;
  if (command == L"tree") {
    rc = Tree(ParseWindow(argv[2]));
  } else if ((command == L"do" || command == L"focus") && argc >= 4) {
    rc = Act(ParseWindow(argv[2]), argv[3], command == L"focus");
  } else if (command == L"events" && argc >= 4) {
    rc = Events(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)),
                static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  }
  ::CoUninitialize();
  return rc;
}
