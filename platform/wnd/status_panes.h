// Public. StatusPanes: a status bar of numbered text panes with fixed widths
// (the last pane may stretch). Pane indexes out of range are ignored.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <vector>

namespace wnd {

class StatusPanes : public QStatusBar {
 public:
  explicit StatusPanes(QWidget* parent = nullptr) : QStatusBar(parent) { setSizeGripEnabled(false); }
  // One pane per width in pixels; a width of 0 or less stretches.
  void set_panes(const std::vector<int>& widths);
  void set_pane_width(int index, int width);
  void set_pane_text(int index, const QString& text);
  QString pane_text(int index) const;
  int pane_count() const { return static_cast<int>(m_panes.size()); }

 private:
  std::vector<QLabel*> m_panes;
};

}  // namespace wnd
