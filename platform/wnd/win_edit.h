// Public. WinEdit: a line edit with the semantics the desk's code expects.
// - changed() fires on every write by the program (set_text), even when the
//   text stays the same, and on every change the user types: once each.
//   Inside its handlers change_typed() tells the two apart.
// - set_sel(start, end) selects a character range and puts the caret at
//   `end`; end -1 means the text's end; start -1 removes the selection.
// - focus_in(from_other_window) / focus_out() report focus changes.
// - A translator function, when set, takes part in the key chain.
// - Digits-only refuses typed characters other than digits.
// - show_refusal(rule) shows why a key was refused.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLineEdit>
#include <functional>

#include "key_chain.h"

namespace wnd {

class WinEdit : public QLineEdit, public KeyTranslator {
  Q_OBJECT
 public:
  explicit WinEdit(QWidget* parent = nullptr);

  int id() const { return m_id; }
  void set_id(int id) { m_id = id; }

  void set_text(const QString& text);
  // Inside a changed() handler: whether the person made this change (typed,
  // pasted, or a key the field's translator turned into text) rather than
  // the program writing the field.
  bool change_typed() const { return m_typed; }
  void set_sel(int start, int end);
  void sel(int* start, int* end) const;
  void select_all() { set_sel(0, -1); }
  void caret_to_end() { set_sel(text().size(), text().size()); }

  // Shows the rule by which the field refused a key, in a tip under the
  // field for a few seconds, as the platform's edits do for a character they
  // do not take. The text shown last stays readable for tests.
  void show_refusal(const QString& rule);
  const QString& last_refusal() const { return m_last_refusal; }

  void set_password(bool on) { setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); }
  void set_digits_only(bool on) { m_digits_only = on; }
  // Typing then bypasses the input method, as the order-entry fields want.
  void detach_input_method() { setAttribute(Qt::WA_InputMethodEnabled, false); }

  using Translator = std::function<bool(KeyMsg&)>;
  void set_translator(Translator t) { m_translator = std::move(t); }
  bool pre_translate(KeyMsg& msg) override;

 signals:
  void changed();
  void focus_in(bool from_other_window);
  void focus_out();

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int m_id = 0;
  bool m_writing = false;
  bool m_typed = false;
  int m_in_key = 0;  // within a key's translation
  bool m_digits_only = false;
  QString m_last_refusal;
  Translator m_translator;
};

}  // namespace wnd
