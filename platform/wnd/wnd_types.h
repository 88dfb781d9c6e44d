// Public. Scalar names of the window layer: window handles, message
// parameters and dialog results, as the desk's code speaks them.
// Pure types; no thread contract needed.
#pragma once

#include <cstdint>

#include "message_box.h"
#include "mfc_types.h"

// An opaque window handle. 0 is no window; handles are never reused.
using HWND = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr UINT WM_USER = 0x0400;

// Dialog and message-box results (IDOK comes with message_box.h).
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Button sets of a message box (MB_OK and the icons come with message_box.h).
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
