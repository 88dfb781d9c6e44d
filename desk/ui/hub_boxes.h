// Public. The hub's message boxes on screen: a box asked for on any thread is
// shown later, on the GUI thread, in a CMsgDlg over the given window.
//
// Thread contract: post_desk_message() may be called from any thread and
// never waits for the box; the box is shown on the GUI thread. A parent that
// is gone by then leaves the box without a parent.
#pragma once

#include <string>

class QWidget;

namespace orv::desk::ui {

// gbk_text: the box's text, GBK. False when there is no application to
// show it (the text is then dropped).
bool post_desk_message(QWidget* parent, const std::string& gbk_text);

}  // namespace orv::desk::ui
