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
    addWidget(l, w < 0 ? 1 : 0);
    m_panes.push_back(l);
    set_pane_width(pane_count() - 1, w);
  }
}

void StatusPanes::set_pane_width(int index, int width) {
  QLabel* l = pane(index);
  if (!l) return;
  if (width < 0) {
    l->setMinimumWidth(0);
    l->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    l->setFixedWidth(width);
  }
  // A stretching pane's factor was set when it was added.
  l->setVisible(width != 0);
}

void StatusPanes::set_pane_text(int index, const QString& text) {
  if (index >= 0 && index < pane_count()) m_panes[index]->setText(text);
}

QString StatusPanes::pane_text(int index) const {
  return index >= 0 && index < pane_count() ? m_panes[index]->text() : QString();
}

}  // namespace wnd
