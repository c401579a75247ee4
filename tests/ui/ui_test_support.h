#pragma once
// Helpers for the tests of the installer's windows: the toolkit set up as
// the entry routine does, message pumping, input, and a hand into modal
// loops.

#include <windows.h>

#include <functional>
#include <string>

#include "message_pump.h"
#include "ui/message_box.h"

// The toolkit's settings for the installer's windows, TestSettings(), as
// the entry routine makes its own: this program's resources (the product's
// skin archive), packed skins, and shadows (also where the display does not
// blend them).
void PrepareToolkit();

// Real input messages at a control's centre.
void ClickControl(SkinUI::CSkinWindowBase& window, const wchar_t* name);
void SendKey(HWND hwnd, UINT key);

// Runs action once, from inside the next modal loop of this thread (a
// thread timer that the loop dispatches).
void WhileModal(std::function<void()> action);

// The open prompt of a window class on this thread, or null.
CMessageBoxWnd* ShownPrompt(const wchar_t* className);
