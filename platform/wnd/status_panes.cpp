#include "status_panes.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace wnd {

class StatusPanes::Pane : public QLabel {
 public:
  explicit Pane(QWidget* parent) : QLabel(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setTextFormat(Qt::PlainText);  // a message is never markup
  }
  void set_whole(const QString& text) {
    m_whole = text;
    show_fitting();
  }
  const QString& whole() const { return m_whole; }
  // A label's own minimum is its text's width: that would stretch the bar.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    show_fitting();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) show_fitting();
  }

 private:
  void show_fitting() {
    // One line: a message's own line end would make the bar taller.
    QString line = m_whole;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    const QFontMetrics fm(font());
    // A framed label indents its text by half an 'x'.
    const int room = contentsRect().width() - fm.horizontalAdvance(QLatin1Char('x')) / 2;
    setText(fm.elidedText(line, Qt::ElideRight, std::max(room, 0)));
  }
  QString m_whole;
};

void StatusPanes::set_panes(const std::vector<int>& widths) {
  for (Pane* p : m_panes) {
    removeWidget(p);
    delete p;
  }
  m_panes.clear();
  for (int w : widths) {
    auto* p = new Pane(this);
    addWidget(p, w < 0 ? 1 : 0);
    m_panes.push_back(p);
    set_pane_width(pane_count() - 1, w);
  }
}

QLabel* StatusPanes::pane(int index) const { return index >= 0 && index < pane_count() ? m_panes[index] : nullptr; }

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
  if (index >= 0 && index < pane_count()) m_panes[index]->set_whole(text);
}

QString StatusPanes::pane_text(int index) const {
  return index >= 0 && index < pane_count() ? m_panes[index]->whole() : QString();
}

}  // namespace wnd
