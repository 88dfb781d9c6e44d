/*
 * A table of text cells that the user can select by row but not edit in place. Insert calls turn
 * an index out of range into an append, while the calls that address an existing row or cell check
 * the range first. Cell text and colours live in table items, which are created on demand where a
 * cell has none. Row height and fitted column widths are computed from the current fonts.
 */
#include "win_list.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>

namespace wnd {

WinList::WinList(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  // Tab then moves the focus out of the list instead of from cell to cell.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  setWordWrap(false);
  fit_row_height();
}

void WinList::changeEvent(QEvent* e) {
  QTableWidget::changeEvent(e);
  if (e->type() == QEvent::FontChange) fit_row_height();
}

// The style sizes rows once, for the font the list had when it was made: a
// larger font would be cut. Rows get the header's margins around the text.
void WinList::fit_row_height() {
  QHeaderView* rows = verticalHeader();
  const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows);
  // A font 16 pixels high with a margin of 4 gives rows of 24.
  rows->setDefaultSectionSize(QFontMetrics(font()).height() + 2 * margin);
}

int WinList::insert_column(int col, const QString& title, int width) {
  if (col < 0 || col > columnCount()) col = columnCount();
  insertColumn(col);
  setHorizontalHeaderItem(col, new QTableWidgetItem(title));
  setColumnWidth(col, width);
  return col;
}

int WinList::insert_item(int row, const QString& text) {
  // With 3 rows, both -1 and 9 become 3, the index that insertRow() takes as an append.
  if (row < 0 || row > rowCount()) row = rowCount();
  insertRow(row);
  // selected_row() and show_row() work through items, so the cells that start empty get one too.
  for (int c = 0; c < columnCount(); ++c) setItem(row, c, new QTableWidgetItem(c == 0 ? text : QString()));
  return row;
}

bool WinList::set_item_text(int row, int col, const QString& text) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return false;
  QTableWidgetItem* it = item(row, col);
  // A column inserted after the row leaves its cell there without an item.
  if (!it) {
    setItem(row, col, new QTableWidgetItem(text));
  } else {
    it->setText(text);
  }
  return true;
}

QString WinList::item_text(int row, int col) const {
  const QTableWidgetItem* it = (row >= 0 && row < rowCount() && col >= 0 && col < columnCount()) ? item(row, col) : nullptr;
  return it ? it->text() : QString();
}

bool WinList::delete_item(int row) {
  if (row < 0 || row >= rowCount()) return false;
  removeRow(row);
  return true;
}

int WinList::selected_row() const {
  const QList<QTableWidgetItem*> items = selectedItems();
  return items.isEmpty() ? -1 : items.first()->row();
}

void WinList::select_row(int row, bool focus) {
  if (row < 0 || row >= rowCount()) {
    clearSelection();
    return;
  }
  // As a click does: the current row changes without the view following it.
  const bool follow = hasAutoScroll();
  setAutoScroll(false);
  selectRow(row);
  // The current cell goes to the column at the view's left edge, not to column 0, which may be
  // scrolled out of sight.
  if (focus) setCurrentCell(row, columnAt(0));
  setAutoScroll(follow);
}

void WinList::show_row(int row) {
  if (row < 0 || row >= rowCount()) return;
  // columnAt() gives -1 when no column covers the left edge, and column 0 is used then.
  const int col = std::max(columnAt(0), 0);
  if (QTableWidgetItem* it = item(row, col)) scrollToItem(it, QAbstractItemView::EnsureVisible);
}

bool WinList::set_item_colors(int row, int col, const QColor& text, const QColor& background) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return false;
  QTableWidgetItem* it = item(row, col);
  if (!it) setItem(row, col, it = new QTableWidgetItem());
  // An empty QVariant clears the role, so the view paints with its own palette again.
  it->setData(Qt::ForegroundRole, text.isValid() ? QVariant(text) : QVariant());
  it->setData(Qt::BackgroundRole, background.isValid() ? QVariant(background) : QVariant());
  return true;
}

void WinList::fit_columns() {
  for (int c = 0; c < columnCount(); ++c) fit_column(c);
}

void WinList::fit_column(int c) {
  if (c < 0 || c >= columnCount()) return;
  const QFontMetrics fm(font());
  const QFontMetrics hfm(horizontalHeader()->font());
  // With a space 4 pixels wide the padding is 12, so a text of 50 pixels asks for 62.
  const int pad = 2 * fm.horizontalAdvance(QLatin1Char(' ')) + 4;
  const QTableWidgetItem* h = horizontalHeaderItem(c);
  int w = h ? hfm.horizontalAdvance(h->text()) + pad : 0;
  for (int r = 0; r < rowCount(); ++r) {
    const QTableWidgetItem* it = item(r, c);
    if (it) w = std::max(w, fm.horizontalAdvance(it->text()) + pad);
  }
  setColumnWidth(c, w);
}

}  // namespace wnd
