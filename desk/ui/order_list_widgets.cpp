/*
 * Mirrors the rows kept by COrderLists into two on-screen tables. set_lists attaches the tables,
 * gives a table without columns its set and wires the double click; after that the row changes are
 * routed by list id, turned from GBK into screen text and followed by a fit of the columns. A
 * table that is not attached is skipped.
 */
#include "order_list_widgets.h"

#include <QFontMetrics>

#include "gbk_text.h"

namespace orv::desk::ui {

COrderListWidgets::COrderListWidgets(wnd::WinList* cancel_list, wnd::WinList* trade_list) {
  set_lists(cancel_list, trade_list);
}

void COrderListWidgets::set_lists(wnd::WinList* cancel_list, wnd::WinList* trade_list) {
  // The handler captures this object, so the old table must stop calling it; attaching the same
  // table twice would otherwise run the handler twice for one click.
  if (m_cancel) QObject::disconnect(m_cancel, &QTableWidget::cellDoubleClicked, nullptr, nullptr);
  m_cancel = cancel_list;
  m_trade = trade_list;
  setup(m_cancel, kCancelList);
  setup(m_trade, kTradeList);
  if (m_cancel)
    QObject::connect(m_cancel, &QTableWidget::cellDoubleClicked, m_cancel, [this](int row, int) {
      // The double-click callback finds its order through selected_row, so the row is selected
      // before it runs.
      if (m_cancel) m_cancel->select_row(row);
      if (m_dblclk) m_dblclk();
    });
}

void COrderListWidgets::setup(wnd::WinList* l, int list) {
  // A table that already has columns keeps them, so attaching it again adds no second set.
  if (!l || l->column_count() > 0) return;
  const auto& cols = list_columns(list);
  for (size_t c = 0; c < cols.size(); ++c) {
    int at = l->insert_column(static_cast<int>(c), wnd::from_gbk(cols[c].header), cols[c].width);
    if (auto* h = l->horizontalHeaderItem(at))
      h->setTextAlignment((cols[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
}

void COrderListWidgets::inserted(int list, int row, const std::vector<std::string>& cells) {
  wnd::WinList* l = of(list);
  if (!l) return;
  // The index the table returns replaces the requested one, and the cells are written there.
  row = l->insert_item(row, QString());
  const auto& cols = list_columns(list);
  for (size_t c = 0; c < cells.size() && c < cols.size(); ++c) {
    l->set_item_text(row, static_cast<int>(c), wnd::from_gbk(cells[c]));
    if (auto* it = l->item(row, static_cast<int>(c)))
      it->setTextAlignment((cols[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  widen_to(l, row);
}

// The columns follow the rows, so no cell is cut where the list can scroll,
// and a relayout's fitting finds nothing to change.
void COrderListWidgets::widen_to(wnd::WinList* l, int row) {
  const QFontMetrics fm(l->font());
  // With a space 4 pixels wide the pad is 12 pixels.
  const int pad = 2 * fm.horizontalAdvance(QLatin1Char(' ')) + 4;
  for (int c = 0; c < l->column_count(); ++c)
    if (fm.horizontalAdvance(l->item_text(row, c)) + pad > l->columnWidth(c)) l->fit_column(c);
}

void COrderListWidgets::deleted(int list, int row) {
  if (wnd::WinList* l = of(list)) {
    l->delete_item(row);
    l->fit_columns();
  }
}

void COrderListWidgets::changed(int list, int row, int col, const std::string& text) {
  if (wnd::WinList* l = of(list)) {
    l->set_item_text(row, col, wnd::from_gbk(text));
    l->fit_column(col);
  }
}

int COrderListWidgets::selected_row(int list) const {
  wnd::WinList* l = of(list);
  return l ? l->selected_row() : -1;
}

void COrderListWidgets::select_row(int list, int row) {
  if (wnd::WinList* l = of(list)) l->select_row(row, true);
}

void COrderListWidgets::fit_columns() {
  if (m_cancel) m_cancel->fit_columns();
  if (m_trade) m_trade->fit_columns();
}

}  // namespace orv::desk::ui
