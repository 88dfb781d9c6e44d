#include "win_list.h"

#include <QHeaderView>

namespace wnd {

WinList::WinList(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  setWordWrap(false);
}

int WinList::insert_column(int col, const QString& title, int width) {
  if (col < 0 || col > columnCount()) col = columnCount();
  insertColumn(col);
  setHorizontalHeaderItem(col, new QTableWidgetItem(title));
  setColumnWidth(col, width);
  return col;
}

int WinList::insert_item(int row, const QString& text) {
  if (row < 0 || row > rowCount()) row = rowCount();
  insertRow(row);
  for (int c = 0; c < columnCount(); ++c) setItem(row, c, new QTableWidgetItem(c == 0 ? text : QString()));
  return row;
}

bool WinList::set_item_text(int row, int col, const QString& text) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return false;
  QTableWidgetItem* it = item(row, col);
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
  selectRow(row);
  if (focus) setCurrentCell(row, 0);
}

bool WinList::set_item_colors(int row, int col, const QColor& text, const QColor& background) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return false;
  QTableWidgetItem* it = item(row, col);
  if (!it) setItem(row, col, it = new QTableWidgetItem());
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
