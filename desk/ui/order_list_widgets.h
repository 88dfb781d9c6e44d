// Public. The order lists on screen: two WinList report lists (1018 撤单委托,
// 1017 成交信息) that mirror COrderLists row for row. The view makes the
// lists at their places in its template and hands them over; this binds
// columns, alignment, texts (GBK to screen) and the double click.
//
// Thread contract: GUI thread only.
#pragma once

#include <functional>

#include "order_lists.h"
#include "win_list.h"

namespace orv::desk::ui {

class COrderListWidgets : public ListSink {
 public:
  // The lists are not owned; they must outlive this object or be detached
  // with set_lists(nullptr, nullptr) before they go.
  COrderListWidgets(wnd::WinList* cancel_list, wnd::WinList* trade_list);
  void set_lists(wnd::WinList* cancel_list, wnd::WinList* trade_list);

  // Runs on a double click on a row of list 1018 (after the row is
  // selected): the view calls COrderLists::OnOrderListDblClk.
  void on_cancel_double_click(std::function<void()> fn) { m_dblclk = std::move(fn); }

  // ListSink.
  void inserted(int list, int row, const std::vector<std::string>& cells) override;
  void deleted(int list, int row) override;
  void changed(int list, int row, int col, const std::string& text) override;
  int selected_row(int list) const override;
  void select_row(int list, int row) override;

  // Columns fitted to the larger of contents and header.
  void fit_columns();

 private:
  wnd::WinList* of(int list) const { return list == kCancelList ? m_cancel : m_trade; }
  void setup(wnd::WinList* l, int list);
  void widen_to(wnd::WinList* l, int row);

  wnd::WinList* m_cancel = nullptr;
  wnd::WinList* m_trade = nullptr;
  std::function<void()> m_dblclk;
};

}  // namespace orv::desk::ui
