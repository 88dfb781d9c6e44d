/*
 * A line edit that tells the program's writes from the user's edits and reports both through
 * changed(). m_writing mutes the textChanged handler while set_text() runs, so one write gives one
 * signal. m_in_key marks text written while a translator handles a key as typed. Both paths put
 * the earlier m_typed back after emitting, so a change made inside a handler leaves the outer
 * one's answer intact.
 */
#include "win_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QToolTip>
#include <utility>

namespace wnd {

WinEdit::WinEdit(QWidget* parent) : QLineEdit(parent) {
  install_key_chain();
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (m_writing) return;
    const bool was = std::exchange(m_typed, true);
    emit changed();
    m_typed = was;
  });
}

void WinEdit::set_text(const QString& text) {
  m_writing = true;
  setText(text);
  m_writing = false;
  const bool was = std::exchange(m_typed, m_in_key > 0);
  emit changed();
  m_typed = was;
}

bool WinEdit::pre_translate(KeyMsg& msg) {
  if (!m_translator) return false;
  // A key may close (and delete) the field's window.
  QPointer<WinEdit> self(this);
  ++m_in_key;
  const bool consumed = m_translator(msg);
  // A null self means the translator deleted the field, and m_in_key went with it.
  if (self) --m_in_key;
  return consumed;
}

void WinEdit::set_sel(int start, int end) {
  const int n = text().size();
  if (start < 0) {
    deselect();
    return;
  }
  if (end < 0 || end > n) end = n;
  if (start > n) start = n;
  // With 3 characters, set_sel(9, -1) clamps both ends to 3 and only moves the caret.
  if (start == end) {
    deselect();
    setCursorPosition(end);
    return;
  }
  if (end < start) std::swap(start, end);
  setSelection(start, end - start);
}

void WinEdit::sel(int* start, int* end) const {
  if (hasSelectedText()) {
    const int s = selectionStart();
    *start = s;
    *end = s + selectedText().size();
  } else {
    *start = *end = cursorPosition();
  }
}

void WinEdit::show_refusal(const QString& rule) {
  m_last_refusal = rule;
  QToolTip::showText(mapToGlobal(QPoint(0, height())), rule, this, QRect(), 4000);
}

void WinEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  emit focus_in(e->reason() == Qt::ActiveWindowFocusReason);
}

void WinEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  emit focus_out();
}

void WinEdit::keyPressEvent(QKeyEvent* e) {
  // Backspace and other control characters are not printable, so they still reach QLineEdit.
  if (m_digits_only && !e->text().isEmpty() && e->text().at(0).isPrint() && !e->text().at(0).isDigit()) {
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

}  // namespace wnd
