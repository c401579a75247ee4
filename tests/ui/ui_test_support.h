#pragma once
// Helpers for the tests of the installer's windows: the toolkit set up as
// the entry routine does, message pumping, input, and a hand into modal
// loops.

#include <windows.h>

#include <functional>
#include <string>

#include "message_pump.h"
#include "ui/message_box.h"

// The toolkit as the entry routine prepares it: shadows. The windows take
// TestSettings(), as the entry routine's are: this program's resources (the
// product's skin archive) and packed skins.
void PrepareToolkit();

// Real input messages at a control's centre.
void ClickControl(SkinUI::CSkinWindowBase& window, const wchar_t* name);
void SendKey(HWND hwnd, UINT key);

// Runs action once, from inside the next modal loop of this thread (a
// thread timer that the loop dispatches).
void WhileModal(std::function<void()> action);

// The open prompt of a window class on this thread, or null.
CMessageBoxWnd* ShownPrompt(const wchar_t* className);
