#include "hub_boxes.h"

#include <QPointer>
#include <QWidget>

#include "desk_dialogs.h"
#include "gbk_text.h"
#include "window_port.h"

namespace orv::desk::ui {

bool post_desk_message(QWidget* parent, const std::string& gbk_text) {
  // The QPointer is made here but only read on the GUI thread.
  QPointer<QWidget> p(parent);
  return wnd::post_to_gui([p, gbk_text] { ::desk::show_message(p.data(), wnd::from_gbk(gbk_text)); });
}

}  // namespace orv::desk::ui
