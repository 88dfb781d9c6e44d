#include "status_panes.h"

namespace wnd {

void StatusPanes::set_panes(const std::vector<int>& widths) {
  for (QLabel* l : m_panes) {
    removeWidget(l);
    delete l;
  }
  m_panes.clear();
  for (int w : widths) {
    auto* l = new QLabel(this);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    if (w > 0) l->setFixedWidth(w);
    addWidget(l, w > 0 ? 0 : 1);
    m_panes.push_back(l);
  }
}

void StatusPanes::set_pane_width(int index, int width) {
  if (index >= 0 && index < pane_count() && width > 0) m_panes[index]->setFixedWidth(width);
}

void StatusPanes::set_pane_text(int index, const QString& text) {
  if (index >= 0 && index < pane_count()) m_panes[index]->setText(text);
}

QString StatusPanes::pane_text(int index) const {
  return index >= 0 && index < pane_count() ? m_panes[index]->text() : QString();
}

}  // namespace wnd
