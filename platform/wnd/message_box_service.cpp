/*
 * Shows message boxes through a replaceable service held in one static pointer. message_box()
 * fills an empty pointer with the Qt implementation, so installing null brings the default back at
 * the next box. That implementation turns the type bits into an icon and buttons, and the clicked
 * button back into an id. Library messages come in as GBK bytes and are queued for the GUI thread
 * before they take the same path.
 */
#include "message_box_service.h"

#include <QApplication>
#include <QMessageBox>

#include "gbk_text.h"
#include "window_port.h"

namespace wnd {
namespace {

class QtMessageBoxes : public MessageBoxService {
 public:
  int show(QWidget* parent, const QString& text, const QString& caption, UINT type) override {
    QMessageBox box(parent);
    box.setText(text);
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    switch (type & MB_ICONMASK) {
      case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct Button {
      QMessageBox::StandardButton qt;
      int id;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
      case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    // Index 1 needs both the flag and a second button: MB_YESNO with MB_DEFBUTTON2 starts on No,
    // while a lone OK stays at index 0.
    const size_t def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(buttons[def].qt);
    const int clicked = box.exec();
    for (const Button& b : buttons)
      if (b.qt == clicked) return b.id;
    // Closed without a button: Cancel or No where the set has one, else OK.
    for (const Button& b : buttons)
      if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.back().id == IDNO ? IDNO : IDOK;
  }
};

std::shared_ptr<MessageBoxService>& current() {
  static std::shared_ptr<MessageBoxService> service;
  return service;
}

}  // namespace

std::shared_ptr<MessageBoxService> set_message_box_service(std::shared_ptr<MessageBoxService> service) {
  std::shared_ptr<MessageBoxService> old = std::move(current());
  current() = std::move(service);
  return old;
}

int message_box(QWidget* parent, const QString& text, const QString& caption, UINT type) {
  if (!current()) current() = std::make_shared<QtMessageBoxes>();
  // Keep the service alive even if the box itself replaces it.
  std::shared_ptr<MessageBoxService> service = current();
  return service->show(parent, text, caption, type);
}

void route_library_messages_to_boxes() {
  SetMessageSink([](const char* text, UINT type) {
    // The text becomes an owned QString now, since the queued lambda runs later and must not hold
    // the caller's pointer.
    QString t = from_gbk(text ? text : "");
    post_to_gui([t, type] { message_box(nullptr, t, QString(), type); });
  });
}

int ScriptedMessageBoxes::show(QWidget*, const QString& text, const QString& caption, UINT type) {
  m_boxes.push_back({text, caption, type});
  if (!m_answers.empty()) {
    const int r = m_answers.front();
    m_answers.pop_front();
    return r;
  }
  const UINT set = type & MB_TYPEMASK;
  return set == MB_YESNO || set == MB_YESNOCANCEL ? IDYES : IDOK;
}

ScopedScriptedBoxes::ScopedScriptedBoxes() : m_boxes(std::make_shared<ScriptedMessageBoxes>()) {
  m_old = set_message_box_service(m_boxes);
}

// Nested scopes must end in reverse order: each puts back what it found, so if the outer one ended
// first, the inner one would install the outer's service again.
ScopedScriptedBoxes::~ScopedScriptedBoxes() { set_message_box_service(m_old); }

}  // namespace wnd
