// Public. WinList: a report-style list: rows of text cells under column
// headers, full-row selection, grid lines, rows addressed by index.
// insert_item(-1 or count) appends, insert_item(0) puts the row on top.
// Row indexes out of range are refused (false, empty text), never a crash.
// Rows are as tall as the list's font needs, whatever font it is given.
// Selecting a row never scrolls: the rows under the pointer stay where they
// are (show_row brings a row into view when that is wanted).
//
// Thread contract: GUI thread only.
#pragma once

#include <QColor>
#include <QTableWidget>

namespace wnd {

class WinList : public QTableWidget {
 public:
  explicit WinList(QWidget* parent = nullptr);

  int insert_column(int col, const QString& title, int width);
  int column_count() const { return columnCount(); }
  // Returns the row's index, or -1.
  int insert_item(int row, const QString& text);
  bool set_item_text(int row, int col, const QString& text);
  QString item_text(int row, int col) const;
  bool delete_item(int row);
  void delete_all_items() { setRowCount(0); }
  int item_count() const { return rowCount(); }

  // -1 when no row is selected.
  int selected_row() const;
  // Selects the row (and makes it the current one with focus), in place.
  void select_row(int row, bool focus = true);
  // Scrolls the least that shows the whole row; columns stay where they are.
  void show_row(int row);
  // Per-cell colours; an invalid colour restores the list's own.
  bool set_item_colors(int row, int col, const QColor& text, const QColor& background);

  // Each column as wide as the larger of its widest cell and its header.
  void fit_columns();
  void fit_column(int col);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void fit_row_height();
};

}  // namespace wnd
