/*
 * Shows the order-entry parameters in a modal dialog, checks what was typed, saves it to the
 * config file and passes the saved values back to the settings in memory. The constructor builds
 * the controls and files them in maps by id; on_init_dialog fills them from m_values, and the
 * other methods reach them through edit, check and radio. On a save, read_controls gathers the
 * controls into a fresh ParamValues, save_params checks and writes it, and m_saved keeps what went
 * through. run_param_dialog applies m_saved after the dialog closes, whichever way it closed.
 */
#include "param_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <cmath>
#include <cstdlib>

#include "desk_dialogs.h"
#include "gbk_text.h"
#include "message_box_service.h"
#include "vkeys.h"

namespace desk {

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// The id of the save button, which is created hidden; on_command answers it by saving with the
// dialog left open.
constexpr int kSave = 1035;
constexpr int kAmountIds[] = {1037, 1040, 1043, 1039, 1042, 1060};
// Changes to these controls set m_bModified, which makes Esc ask about saving. Each id must be
// registered before the constructor connects it, since operator[] on the map would insert a null
// pointer for an unknown one.
constexpr int kWatchedEdits[] = {1037, 1039, 1040, 1042, 1043, 1055, 1058, 1060};
constexpr int kWatchedChecks[] = {1046, 1048, 1052};

// The class library's numeric exchange: the whole text is a number.
bool parse_double(const QString& text, double& out) {
  bool ok = false;
  const double d = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(d)) return false;
  out = d;
  return true;
}
bool parse_int(const QString& text, int& out) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok) return false;
  out = n;
  return true;
}
// Fifteen significant digits show 0.1 as "0.1", without the noise digits of its binary form.
QString number_text(double d) { return QString::number(d, 'g', 15); }

}  // namespace

CCspzDlg::CCspzDlg(ParamValues values, bool batch_mode, std::string config_ini, QWidget* parent)
    : wnd::WinDialog(parent), m_values(std::move(values)), m_batch(batch_mode), m_file(std::move(config_ini)) {
  setWindowTitle(u8("参数设置"));
  setFont(desk_font(100));
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Captures row by reference, so each call places its control on the row current at that moment;
  // the ++row lines between calls move the layout down. The label takes col and the edit col + 1.
  auto add_edit = [&](int id, const char* label, wnd::WinEdit* e, int col = 0) {
    e->set_id(id);
    m_edits[id] = e;
    grid->addWidget(new QLabel(u8(label), this), row, col);
    grid->addWidget(e, row, col + 1);
  };
  auto amount = [&](int id, const char* label, int decimals, int col = 0) {
    auto* e = new CJeEdit(this);
    e->m_nDecimals = decimals;
    add_edit(id, label, e, col);
  };
  // With a parent_widget the box is registered but not placed, and r and c are ignored; group_box
  // puts it into its own layout.
  auto add_check = [&](int id, const char* label, int r, int c, QWidget* parent_widget = nullptr) {
    auto* b = new QCheckBox(u8(label), parent_widget ? parent_widget : this);
    m_checks[id] = b;
    if (!parent_widget) grid->addWidget(b, r, c, 1, 2);
    return b;
  };

  amount(1037, "买入固定金额(元)", 2);
  amount(1040, "买入固定数量(股)", 0, 2);
  ++row;
  amount(1043, "卖出固定数量(股)", 0);
  amount(1042, "快速增减数量基数(张)", 0, 2);
  ++row;
  add_check(1046, "输完价格直接发送委托", row, 0);
  add_check(1073, "自成交检查", row, 2);
  ++row;
  add_check(1048, "自动刷新提示价格", row, 0);
  add_check(1052, "启用前端大单分拆，最多拆20笔", row, 2);
  ++row;
  amount(1039, "大单分拆基数", 0);
  ++row;
  add_edit(1055, "买入价格提示类型", new COEdit(this));
  grid->addWidget(new QLabel(u8("(none:不提示,zxj:最新价,mcp1~5:卖盘1~5,mrp1~5:买盘1~5)"), this), row, 2, 1, 2);
  ++row;
  add_edit(1058, "卖出价格提示类型", new COEdit(this));
  grid->addWidget(new QLabel(u8("(none:不提示,zxj:最新价,mcp1~5:卖盘1~5,mrp1~5:买盘1~5)"), this), row, 2, 1, 2);
  ++row;
  grid->addWidget(new QLabel(u8("预留资金类型"), this), row, 0);
  auto* by_amount = new QRadioButton(u8("按金额预留"), this);
  auto* by_ratio = new QRadioButton(u8("按比例预留"), this);
  // The button ids 0 and 1 match the values of ylzjfs: 0 reserves by amount, 1 by ratio.
  auto* group = new QButtonGroup(this);
  group->addButton(by_amount, 0);
  group->addButton(by_ratio, 1);
  m_radios[1007] = by_amount;
  m_radios[1063] = by_ratio;
  grid->addWidget(by_amount, row, 1);
  grid->addWidget(by_ratio, row, 2);
  ++row;
  amount(1060, "预留金额(元)", 2);
  grid->addWidget(new QLabel(u8("预留金额比例（0到1之间）"), this), row, 2, 1, 2);
  ++row;

  // Write-back groups: a check box and its path per line.
  auto group_box = [&](int id, const char* title, const std::vector<std::pair<int, int>>& lines,
                       const std::vector<const char*>& labels, int path_only = 0) {
    auto* box = new QGroupBox(u8(title), this);
    box->setObjectName(QString::number(id));
    auto* g = new QGridLayout(box);
    int r = 0;
    if (path_only) {
      auto* e = new wnd::WinEdit(box);
      e->set_id(path_only);
      m_edits[path_only] = e;
      g->addWidget(new QLabel(u8("错误"), box), r, 0);
      g->addWidget(e, r, 1);
      ++r;
    }
    for (size_t i = 0; i < lines.size(); ++i, ++r) {
      QCheckBox* c = add_check(lines[i].first, labels[i], 0, 0, box);
      auto* e = new wnd::WinEdit(box);
      e->set_id(lines[i].second);
      m_edits[lines[i].second] = e;
      g->addWidget(c, r, 0);
      g->addWidget(e, r, 1);
      // The journal group's controls are remembered, so on_init_dialog can hide them outside batch
      // mode.
      if (id == 1130) m_journal.insert(m_journal.end(), {c, e});
    }
    grid->addWidget(box, row++, 0, 1, 4);
    if (id == 1130) m_journal.push_back(box);
  };
  group_box(1130, "委托/成交日志", {{1131, 1133}, {1132, 1134}}, {"委托", "成交"});
  group_box(1135, "资金/股份日志", {{1136, 1138}, {1137, 1139}, {1141, 1145}}, {"资金", "股份", "组合股份"});
  group_box(1140, "错误/合约日志", {{1142, 1144}}, {"合约"}, 1143);

  QPushButton* ok = add_button(IDOK, u8("确定"));
  QPushButton* save_button = add_button(kSave, u8("保存"));
  save_button->setVisible(false);
  QPushButton* cancel = add_button(IDCANCEL, u8("放弃"));
  grid->addWidget(ok, row, 1);
  grid->addWidget(cancel, row, 2);
  set_default_button(ok);

  // changed may also fire while on_init_dialog sets the texts; m_filling keeps that from counting
  // as an edit by the person.
  for (int id : kWatchedEdits)
    connect(m_edits[id], &wnd::WinEdit::changed, this, [this] {
      if (!m_filling) m_bModified = true;
    });
  // clicked is not emitted by setChecked, so filling the boxes needs no such guard.
  for (int id : kWatchedChecks)
    connect(m_checks[id], &QCheckBox::clicked, this, [this] { m_bModified = true; });
  connect(by_amount, &QRadioButton::clicked, this, [this] { reserve_type_clicked(0); });
  connect(by_ratio, &QRadioButton::clicked, this, [this] { reserve_type_clicked(1); });
}

wnd::WinEdit* CCspzDlg::edit(int id) const {
  auto it = m_edits.find(id);
  return it == m_edits.end() ? nullptr : it->second;
}
QCheckBox* CCspzDlg::check(int id) const {
  auto it = m_checks.find(id);
  return it == m_checks.end() ? nullptr : it->second;
}
QRadioButton* CCspzDlg::radio(int id) const {
  auto it = m_radios.find(id);
  return it == m_radios.end() ? nullptr : it->second;
}

// Every control is filled, the hidden journal ones too, because read_controls reads them all back
// and an empty path would otherwise replace the stored one. m_bModified is cleared last, so the
// dialog opens as unmodified.
void CCspzDlg::on_init_dialog() {
  m_filling = true;
  const ParamValues& v = m_values;
  edit(1037)->set_text(number_text(v.mrgdje));
  edit(1040)->set_text(QString::number(v.mrgdsl));
  edit(1043)->set_text(QString::number(v.mcgdsl));
  edit(1039)->set_text(QString::number(v.maxwtsl));
  edit(1042)->set_text(QString::number(v.nWADD));
  edit(1055)->set_text(wnd::from_gbk(v.mrjgts));
  edit(1058)->set_text(wnd::from_gbk(v.mcjgts));
  edit(1060)->set_text(number_text(v.ylzj));
  // The cast holds because the constructor made 1060 a CJeEdit. A ratio gets five decimals, an
  // amount two.
  static_cast<CJeEdit*>(edit(1060))->m_nDecimals = v.ylzjfs == 1 ? 5 : 2;
  check(1046)->setChecked(v.swjgzjfswt != 0);
  check(1073)->setChecked(v.SelfDealCheck != 0);
  check(1048)->setChecked(v.zdhqsx != 0);
  check(1052)->setChecked(v.split);
  radio(v.ylzjfs == 1 ? 1063 : 1007)->setChecked(true);
  const std::pair<int, int> checks[] = {{1131, v.WtqrRLog}, {1132, v.CjRLog}, {1136, v.ZJLog},
                                        {1137, v.GPLog},    {1141, v.ZHGPLog}, {1142, v.HYXXLog}};
  for (auto [id, on] : checks) check(id)->setChecked(on != 0);
  const std::pair<int, const std::string*> paths[] = {{1133, &v.WtqrFP},  {1134, &v.CjFP},   {1138, &v.ZJFile},
                                                      {1139, &v.GPFile},  {1145, &v.ZHGPFile}, {1143, &v.err_log_file},
                                                      {1144, &v.HYXXfile}};
  for (auto [id, text] : paths) edit(id)->set_text(wnd::from_gbk(*text));
  for (QWidget* w : m_journal) w->setVisible(m_batch);
  m_filling = false;
  m_bModified = false;
  edit(1037)->setFocus();
}

// An id without an edit, such as 0, shows the message and leaves the focus alone. Otherwise the
// text is selected, so typing replaces the bad value.
void CCspzDlg::refuse(int field, const QString& message) {
  show_message(this, message);
  if (wnd::WinEdit* e = edit(field)) {
    e->setFocus();
    e->select_all();
  }
}

// Starts from m_values, so members without a control keep their value. It stops at the first text
// that does not parse, leaving v partly filled; save then drops it and m_values stays as it was.
bool CCspzDlg::read_controls(ParamValues& v) {
  v = m_values;
  struct DoubleField { int id; double* out; };
  struct IntField { int id; int* out; };
  for (auto f : {DoubleField{1037, &v.mrgdje}, DoubleField{1060, &v.ylzj}})
    if (!parse_double(edit(f.id)->text(), *f.out)) {
      refuse(f.id, u8("请输入一个数字。"));
      return false;
    }
  // Whole numbers are required here: "100.5" is refused, not rounded. Ranges are not checked at
  // this point.
  for (auto f : {IntField{1040, &v.mrgdsl}, IntField{1043, &v.mcgdsl}, IntField{1039, &v.maxwtsl},
                 IntField{1042, &v.nWADD}})
    if (!parse_int(edit(f.id)->text(), *f.out)) {
      refuse(f.id, u8("请输入一个整数。"));
      return false;
    }
  v.mrjgts = wnd::to_gbk(edit(1055)->text());
  v.mcjgts = wnd::to_gbk(edit(1058)->text());
  v.swjgzjfswt = check(1046)->isChecked();
  v.SelfDealCheck = check(1073)->isChecked();
  v.zdhqsx = check(1048)->isChecked();
  v.split = check(1052)->isChecked();
  v.ylzjfs = radio(1063)->isChecked() ? 1 : 0;
  v.WtqrRLog = check(1131)->isChecked();
  v.CjRLog = check(1132)->isChecked();
  v.ZJLog = check(1136)->isChecked();
  v.GPLog = check(1137)->isChecked();
  v.ZHGPLog = check(1141)->isChecked();
  v.HYXXLog = check(1142)->isChecked();
  v.WtqrFP = wnd::to_gbk(edit(1133)->text());
  v.CjFP = wnd::to_gbk(edit(1134)->text());
  v.ZJFile = wnd::to_gbk(edit(1138)->text());
  v.GPFile = wnd::to_gbk(edit(1139)->text());
  v.ZHGPFile = wnd::to_gbk(edit(1145)->text());
  v.err_log_file = wnd::to_gbk(edit(1143)->text());
  v.HYXXfile = wnd::to_gbk(edit(1144)->text());
  return true;
}

// The members change after save_params reports success, so a refused save leaves the values of an
// earlier one in m_saved.
bool CCspzDlg::save() {
  ParamValues v;
  if (!read_controls(v)) return false;
  const ParamSave r = save_params(m_file, v, m_batch);
  if (!r.saved) {
    refuse(r.refusal ? r.refusal->field : 0, QString::fromStdString(r.refusal ? r.refusal->message : std::string()));
    return false;
  }
  m_values = v;
  m_saved = v;
  m_bSaved = true;
  return true;
}

// A refused save keeps the dialog open on the field that refuse selected.
void CCspzDlg::on_ok() {
  if (save()) end_dialog(IDOK);
}

void CCspzDlg::on_command(int id) {
  if (id == kSave) save();
}

// m_values.ylzjfs tracks the type last picked, so clicking the selected button again keeps the
// typed number. A real switch resets it to "0.0", because an amount such as 5000 has no meaning as
// a ratio between 0 and 1. This touches the working copy; the settings change after a save.
void CCspzDlg::reserve_type_clicked(int type) {
  const int old = m_values.ylzjfs;
  m_values.ylzjfs = type;
  if (type != old) {
    auto* e = static_cast<CJeEdit*>(edit(1060));
    e->m_nDecimals = type == 1 ? 5 : 2;
    e->set_text("0.0");
  }
  m_bModified = true;
}

bool CCspzDlg::pre_translate(wnd::KeyMsg& msg) {
  if (msg.sys_key || msg.ctrl) return false;
  // Enter in a field is rewritten to Tab and passed on, so it moves to the next control instead of
  // pressing the default button. On one of the three buttons it stays Enter.
  if (msg.vk == wnd::VK_RETURN) {
    QWidget* f = focusWidget();
    if (f != button(IDOK) && f != button(IDCANCEL) && f != button(kSave)) {
      msg.vk = wnd::VK_TAB;
      return false;
    }
  }
  // After a yes the key is used up even if the save is refused, so the dialog stays open for
  // mending. Any other answer lets Esc go on to the base class.
  if (msg.vk == wnd::VK_ESCAPE && m_bModified) {
    if (wnd::message_box(this, u8("参数有修改，是否要保存？"), QString(), MB_YESNO) == IDYES) {
      if (save()) on_ok();
      return true;
    }
  }
  return wnd::WinDialog::pre_translate(msg);
}

// The dialog works on a copy of the settings. The result of do_modal is ignored on purpose of
// saved(): a save made with the dialog still open counts even if it is then cancelled.
bool run_param_dialog(QWidget* parent, orv::desk::DeskConfig& config) {
  CCspzDlg dlg(params_from_config(config), config.batch_mode(), config.config_ini, parent);
  dlg.do_modal();
  if (!dlg.saved()) return false;
  apply_params(config, dlg.saved_values());
  return true;
}

}  // namespace desk
