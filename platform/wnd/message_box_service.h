// Public. The message-box service: every box the desk shows goes through
// message_box(), which asks the installed service. The default service shows
// a Qt box; tests install a ScriptedMessageBoxes that records the boxes and
// answers them.
//
// Thread contract: GUI thread only (a box on another thread must be handed to
// the GUI thread first). set_message_box_service() too.
#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <vector>

#include "wnd_types.h"

class QWidget;

namespace wnd {

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Returns IDOK, IDCANCEL, IDYES or IDNO.
  virtual int show(QWidget* parent, const QString& text, const QString& caption, UINT type) = 0;
};

// Installs a service (nullptr restores the default) and returns the old one.
std::shared_ptr<MessageBoxService> set_message_box_service(std::shared_ptr<MessageBoxService> service);

int message_box(QWidget* parent, const QString& text, const QString& caption = QString(), UINT type = MB_OK);

// Routes the libraries' AfxMessageBox (GBK text, any thread) to message_box():
// the box is queued for the GUI thread and shown there later, so no thread
// waits on a box and no box runs under the libraries' message lock.
// Call on the GUI thread once the application exists.
void route_library_messages_to_boxes();

// A test service: keeps every box and answers from a queue, then with the
// first button of the box's set (IDOK or IDYES).
class ScriptedMessageBoxes : public MessageBoxService {
 public:
  struct Box {
    QString text;
    QString caption;
    UINT type;
  };
  int show(QWidget* parent, const QString& text, const QString& caption, UINT type) override;
  void answer_next(int result) { m_answers.push_back(result); }
  const std::vector<Box>& boxes() const { return m_boxes; }
  void clear() { m_boxes.clear(); }

 private:
  std::vector<Box> m_boxes;
  std::deque<int> m_answers;
};

// Installs a ScriptedMessageBoxes for one scope and restores the old service.
class ScopedScriptedBoxes {
 public:
  ScopedScriptedBoxes();
  ~ScopedScriptedBoxes();
  ScopedScriptedBoxes(const ScopedScriptedBoxes&) = delete;
  ScopedScriptedBoxes& operator=(const ScopedScriptedBoxes&) = delete;
  ScriptedMessageBoxes* operator->() { return m_boxes.get(); }
  ScriptedMessageBoxes& operator*() { return *m_boxes; }

 private:
  std::shared_ptr<ScriptedMessageBoxes> m_boxes;
  std::shared_ptr<MessageBoxService> m_old;
};

}  // namespace wnd
