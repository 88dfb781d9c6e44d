// Public. StatusPanes: a status bar of numbered text panes with fixed widths;
// a pane may stretch, or be hidden (a separator of no width). Pane indexes
// out of range are ignored. A pane shows its text on one line, as much of it
// as its width holds, cut with an ellipsis: a text never widens or heightens
// the pane, the bar or the window under it. pane_text() is the whole text.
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
  // One pane per width in pixels; 0 hides the pane, below 0 it stretches.
  void set_panes(const std::vector<int>& widths);
  // The same rule for one pane.
  void set_pane_width(int index, int width);
  void set_pane_text(int index, const QString& text);
  QString pane_text(int index) const;
  int pane_count() const { return static_cast<int>(m_panes.size()); }
  // The label as it shows: its text() may be cut.
  QLabel* pane(int index) const;

 private:
  class Pane;
  std::vector<Pane*> m_panes;
};

}  // namespace wnd
