// Test helpers: answer the desk's modal dialogs from a test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <vector>

#include "desk_dialogs.h"
#include "win_dialog.h"

namespace desk::testing {

// Runs `fn` for every modal dialog shown during its life, with the dialog
// shown and active; do_modal() returns what `fn` made of it.
class ModalScript {
 public:
  explicit ModalScript(std::function<void(wnd::WinDialog&)> fn) {
    m_old = wnd::WinDialog::set_modal_hook([fn](wnd::WinDialog& d) {
      QApplication::setActiveWindow(&d);
      EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
      fn(d);
    });
  }
  ~ModalScript() { wnd::WinDialog::set_modal_hook(std::move(m_old)); }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

 private:
  wnd::WinDialog::ModalHook m_old;
};

// Records the text of every message dialog (CMsgDlg) and closes it with OK;
// any other dialog goes to `other` (left open when there is none).
class MessageRecorder {
 public:
  explicit MessageRecorder(std::function<void(wnd::WinDialog&)> other = {})
      : m_script([this, other](wnd::WinDialog& d) {
          if (auto* m = dynamic_cast<CMsgDlg*>(&d)) {
            texts.push_back(m->text_label()->text());
            d.press(IDOK);
          } else if (other) {
            other(d);
          }
        }) {}
  std::vector<QString> texts;

 private:
  ModalScript m_script;
};

}  // namespace desk::testing
