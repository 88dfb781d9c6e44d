/*
 * Drives a basket on a batch order file and shows its progress as table rows. Button commands go
 * to m_basket, and its is_open() state decides whether OnBasket() opens or finishes. Progress
 * comes back the other way: Port::post() queues a window message, on_message() passes it to
 * OnBatchProgress(), and that reads the desk's records afresh and updates one row. The path in the
 * edit field is what the buttons act on; m_ctx.config.plxdfile fills it at the start and takes a
 * newly chosen file.
 */
#include "batch_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>

#include "desk_dialogs.h"
#include "desk_messages.h"
#include "desk_settings.h"
#include "desk_util.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "window_port.h"

namespace desk {

using orv::desk::field;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

QString num(int v) { return QString::number(v); }

// Columns 0 and 1 align left and the rest right, the same split as the headers in
// on_init_dialog().
void set_cell(wnd::WinList* list, int row, int col, const QString& text) {
  list->set_item_text(row, col, text);
  if (auto* item = list->item(row, col))
    item->setTextAlignment((col < 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

}  // namespace

void CPlxdDlg::Port::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  wnd::post_message(hwnd, message, wparam, lparam);
}

CPlxdDlg::CPlxdDlg(orv::desk::DeskContext& ctx, std::function<void()> closed, QWidget* parent)
    : wnd::WinDialog(parent), m_ctx(ctx), m_closed(std::move(closed)), m_basket(ctx, &m_port) {
  // m_basket already holds the address of m_port, whose hwnd is 0 until this line; it must be set
  // before a basket can post.
  m_port.hwnd = port().hwnd();
  setWindowTitle(u8("导入委托"));
  setFont(desk_font(100));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(u8("委托文件"), this), 0, 0);
  m_path = new QLineEdit(this);
  m_path->setObjectName("1064");
  m_path->setText(wnd::from_gbk(m_ctx.config.plxdfile));
  grid->addWidget(m_path, 0, 1, 1, 3);
  grid->addWidget(add_button(kChooseFile, u8("...")), 0, 4);
  grid->addWidget(add_button(kBasket, u8("打开篮子")), 1, 1);
  grid->addWidget(add_button(kFull, u8("全量执行")), 1, 2);
  grid->addWidget(add_button(kIncremental, u8("增量执行")), 1, 3);
  m_list = new wnd::WinList(this);
  m_list->setObjectName("1068");
  grid->addWidget(m_list, 2, 0, 1, 5);
  grid->setRowStretch(2, 1);
  resize(760, 360);
}

CPlxdDlg::~CPlxdDlg() = default;

void CPlxdDlg::on_init_dialog() {
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setShowGrid(true);
  // An eighth of the width is the base for seven columns. At a dialog width of 760 and a viewport
  // no wider than 730, w is 730 / 8 = 91, so the first column gets 91 - 50 = 41 pixels and the
  // file column 91 + 180 = 271. The floor of 20 below keeps a column visible in a narrow dialog.
  const int w = std::max(m_list->viewport()->width(), width() - 30) / 8;
  const struct {
    const char* title;
    int extra;
  } columns[] = {{"序  号", -50}, {"文  件", 180}, {"起始行号", -30}, {"结束行号", -30},
                 {"有效笔数", -30}, {"无效笔数", -30}, {"备    注", 30}};
  int i = 0;
  for (const auto& c : columns) {
    m_list->insert_column(i, u8(c.title), std::max(w + c.extra, 20));
    m_list->horizontalHeaderItem(i)->setTextAlignment((i < 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    ++i;
  }
  // Unknown records go in at row 0, so walking the snapshot from front to back leaves its last
  // record on top.
  for (const orv::desk::PlxdFileRecord& rec : m_ctx.plxd_files.snapshot()) RefreshFileRow(rec);
  // Bounded: the desk must not hang when no contract answer comes.
  m_basket.refresh_contracts(m_contract_wait_ms);
}

std::string CPlxdDlg::path() const { return wnd::to_gbk(m_path->text()); }

// Leaves out kBasket, which must stay usable to finish the open basket.
void CPlxdDlg::set_controls_enabled(bool on) {
  button(kFull)->setEnabled(on);
  button(kIncremental)->setEnabled(on);
  button(kChooseFile)->setEnabled(on);
  m_path->setEnabled(on);
}

// kFull is missing here because its value 1 is IDOK, which is handled in on_ok().
void CPlxdDlg::on_command(int id) {
  if (id == kChooseFile) OnChooseFile();
  if (id == kBasket) OnBasket();
  if (id == kIncremental) OnModeButton(1, kIncremental);
}

void CPlxdDlg::on_ok() { OnModeButton(0, kFull); }

// Mode 0 is the full run and 1 the incremental one. A button whose request is accepted stays
// disabled until OnBatchProgress() sees that mode or the basket is finished.
void CPlxdDlg::OnModeButton(int mode, int id) {
  if (m_basket.set_mode_button(mode, path())) button(id)->setEnabled(false);
}

void CPlxdDlg::OnChooseFile() {
  const std::string current = path();
  // The search starts at index 1, so "D:\YYYYMMDD.log" matches at 3 but a bare "YYYYMMDD.log" goes
  // to the file picker. A match changes the edit field and returns before the saving code below,
  // so the dated name is not stored there in place of the pattern.
  if (current.find("YYYYMMDD", 1) != std::string::npos) {
    m_path->setText(wnd::from_gbk(m_basket.choose_placeholder_path(current)));
    return;
  }
  const QString chosen = QFileDialog::getOpenFileName(this, QString(), m_path->text(), "*.log", nullptr,
                                                      QFileDialog::ReadOnly);
  if (chosen.isEmpty() || chosen == m_path->text()) return;
  m_path->setText(chosen);
  const std::string gbk = wnd::to_gbk(chosen);
  // The answer decides about the ini file, hence the next start; the configuration in memory takes
  // the new path either way.
  if (wnd::message_box(this, u8("委托文件本次已变化，下次是否继续使用？"), QString(), MB_YESNO) == IDYES)
    orv::desk::write_setting(m_ctx.config.config_ini, orv::desk::desk_setting("plxdfile"), gbk);
  m_ctx.config.plxdfile = gbk;
}

void CPlxdDlg::OnBasket() {
  if (!m_basket.is_open()) {
    // Tested before open(): with today's records unreadable, the lines already executed are
    // unknown and a new run could send them again.
    if (!m_ctx.plxd_files.baskets_blocked().empty()) {
      wnd::message_box(this, u8("今日文件单记录(plxd.dat)无法读取，已执行到哪一行不明，为免重复下单，本次不能打开篮子。"));
      return;
    }
    const bool opened = m_basket.open(path(), [this](const std::string& p) {
      const QString text = u8("委托文件：%1，是否继续？").arg(wnd::from_gbk(p));
      return wnd::message_box(this, text, QString(), MB_YESNO) == IDYES;
    });
    // A refused open, such as after a "no" to the question, leaves controls and caption as they
    // were.
    if (!opened) return;
    set_controls_enabled(false);
    button(kBasket)->setText(u8(" 完  成"));
  } else {
    m_basket.finish();
    set_controls_enabled(true);
    button(kBasket)->setText(u8("打开篮子"));
  }
}

void CPlxdDlg::finish_basket() {
  // OnBasket() is a toggle; without this test a call with no open basket would open one.
  if (m_basket.is_open()) OnBasket();
}

void CPlxdDlg::on_message(UINT msg, WPARAM, LPARAM) {
  if (msg == orv::desk::WM_BATCH_ORDERS) OnBatchProgress();
}

void CPlxdDlg::OnBatchProgress() {
  if (m_basket.mode() == 0) button(kFull)->setEnabled(true);
  if (m_basket.mode() == 1) button(kIncremental)->setEnabled(true);
  const auto records = m_ctx.plxd_files.snapshot();
  // The message's parameters are not used. The numbers come from the snapshot, so a message
  // handled late still shows the current state of the last record.
  if (!records.empty()) RefreshFileRow(records.back());
}

// Seq is the row's key. A new record gets its number, file name and start line once; later calls
// rewrite just columns 3 to 6, so a repeated refresh adds no second row.
void CPlxdDlg::RefreshFileRow(const orv::desk::PlxdFileRecord& rec) {
  const QString seq = num(rec.Seq);
  int row = -1;
  for (int r = 0; r < m_list->item_count() && row < 0; ++r)
    if (m_list->item_text(r, 0) == seq) row = r;
  if (row < 0) {
    row = m_list->insert_item(0, seq);
    set_cell(m_list, row, 0, seq);
    set_cell(m_list, row, 1, wnd::from_gbk(field(rec.FileName)));
    set_cell(m_list, row, 2, num(rec.StartLine));
  }
  set_cell(m_list, row, 3, num(rec.LinesDone));
  set_cell(m_list, row, 4, num(rec.ValidCount));
  set_cell(m_list, row, 5, num(rec.InvalidCount));
  set_cell(m_list, row, 6, wnd::from_gbk(orv::desk::batch_error_text(rec.ErrorCode)));
}

void CPlxdDlg::on_cancel() {
  if (!m_basket.may_close()) {
    wnd::message_box(this, u8("文件单执行未停止！请先停止！"), QString(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  end_dialog(IDCANCEL);
  // Runs last, since `closed` leads to the dialog's destruction and no member may be used after
  // it.
  if (m_closed) m_closed();
}

}  // namespace desk
