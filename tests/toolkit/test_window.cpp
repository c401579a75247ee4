/*
 * Glue for the test window. CreateControl hands every control name to the sequence-control
 * factory, and Open creates the window and lays it out before returning. Notify records each
 * notification, then calls the optional hook and then the base class. NotesOf filters that record
 * by type. The path helpers turn Unix-style environment paths into Windows paths on drive Z:.
 */
#include "test_window.h"

#include <cstdlib>

#include "toolkit/sequence_controls.h"

std::unique_ptr<SkinUI::CControl> CTestWindow::CreateControl(const std::wstring& name) {
  return SkinUI::CreateSequenceControl(name);
}

bool CTestWindow::Open(HWND owner, int x, int y, DWORD style) {
  if (Create(owner, L"toolkit test", style, 0, x, y, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr) {
    return false;
  }
  // Laying out at once gives controls their positions before a test looks them up.
  PaintManager().LayoutNow();
  return true;
}

void CTestWindow::Notify(SkinUI::TNotify& msg) {
  // A notification without a sender is recorded with an empty sender name.
  notes.push_back(NoteRecord{msg.type, msg.sender != nullptr ? msg.sender->GetName() : L"", msg.wParam, msg.lParam,
                             ::GetCurrentThreadId()});
  // The hook sees each notification before the base class handles it.
  if (onNotify) onNotify(msg);
  CSkinWindowBase::Notify(msg);
}

std::vector<NoteRecord> CTestWindow::NotesOf(const std::wstring& type) const {
  std::vector<NoteRecord> out;
  for (const NoteRecord& n : notes) {
    if (n.type == type) out.push_back(n);
  }
  return out;
}

namespace {

std::wstring UnixToWindows(const char* var) {
  const char* v = std::getenv(var);
  std::wstring out = L"Z:";
  // Each '/' becomes '\' and other bytes are widened one by one. An unset variable gives just
  // "Z:\", and "/work/build" gives "Z:\work\build\".
  for (const char* p = v != nullptr ? v : ""; *p != 0; ++p) out += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
  if (out.back() != L'\\') out += L'\\';
  return out;
}

}  // namespace

std::wstring BuildDir() { return UnixToWindows("LUMAVOX_BUILD_DIR"); }
std::wstring SourceDir() { return UnixToWindows("LUMAVOX_SOURCE_DIR"); }
