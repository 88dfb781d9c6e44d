// Public. AfxMessageBox: how the libraries tell the user about a failure. The
// text goes to a replaceable sink: stderr by default, a recorder in tests, a
// dialog in a desktop program.
//
// Thread contract: AfxMessageBox and SetMessageSink may be called from any
// thread; a sink is called under a lock, one message at a time, and must not
// call SetMessageSink itself.
#pragma once

#include <functional>

#include "mfc_types.h"

enum : UINT {
  MB_OK = 0x00000000,
  MB_ICONSTOP = 0x00000010,
  MB_ICONQUESTION = 0x00000020,
  MB_ICONEXCLAMATION = 0x00000030,
  MB_ICONINFORMATION = 0x00000040,
  MB_ICONMASK = 0x000000F0,
};
constexpr int IDOK = 1;

using MessageSink = std::function<void(const char* text, UINT type)>;

// Installs a sink (an empty one restores the default) and returns the old one.
MessageSink SetMessageSink(MessageSink sink);

// Hands the text to the sink and answers IDOK.
int AfxMessageBox(const char* text, UINT type = MB_OK);
