/*
 * Shows one security's live quote: five ask and five bid levels, the day's figures and a running
 * tick list. Quotes come in through SetQuote, the code button or a window message, and all end in
 * quote_update, which drops those of another code or exchange, lets apply_quote build the texts
 * and update m_copy, and then fills the labels and the tick list. m_code_text and m_exchange say
 * which security is followed, so they must be set before a quote of it is handled. The data itself
 * is reached through the functions in m_ports.
 */
#include "quote_panel_dialog.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>

#include "desk_dialogs.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk_text.h"
#include "window_port.h"

namespace desk {

using namespace orv::desk::ui;

namespace {

// Unpacks 0xRRGGBB from the top byte down: 0xFFFFE0 becomes 255, 255, 224.
QColor rgb(unsigned c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

QLabel* static_label(const char* utf8, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(utf8), parent);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, rgb(kLabel));
  l->setPalette(p);
  return l;
}

// Ids of the value texts.
constexpr int kName = 1093, kTime = 1080, kLast = 1099, kUpper = 1085, kLower = 1086, kLowest = 1087,
              kHighest = 1088, kOpen = 1089, kPreClose = 1090, kTurnover = 1091, kVolume = 1092;
// The price ids run down the screen around kLast (1099): asks 5 to 1 below it, bids 1 to 5 above
// it. Ids must stay distinct, because m_labels is keyed by them and a repeated id would replace
// the earlier label's entry.
int ask_price_id(int level) { return 1099 - level; }     // ask 5..1: 1094..1098
int ask_volume_id(int level) { return 1110 - level; }    // 1105..1109
int ask_change_id(int level) { return 1115 - level; }    // 1110..1114
int bid_price_id(int level) { return 1099 + level; }     // bid 1..5: 1100..1104
int bid_volume_id(int level) { return 1119 + level; }    // 1120..1124
int bid_change_id(int level) { return 1114 + level; }    // 1115..1119

}  // namespace

// Builds the whole layout and fills m_labels, which set_label relies on later. The tick list gets
// its columns in on_init_dialog, not here.
CHqxxDlg::CHqxxDlg(QuotePanelPorts ports, std::function<void()> closed, QWidget* parent)
    : wnd::WinDialog(parent), m_ports(std::move(ports)), m_closed(std::move(closed)) {
  setWindowTitle(QString::fromUtf8("行情面板"));
  setFont(desk_font(100));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  auto* grid = new QGridLayout(this);
  m_code = new wnd::WinEdit(this);
  m_code->set_id(1083);
  QPalette ep = m_code->palette();
  ep.setColor(QPalette::Base, Qt::black);
  ep.setColor(QPalette::Text, Qt::white);
  m_code->setPalette(ep);
  QPushButton* sw = add_button(IDOK, QString::fromUtf8("切换证券"));
  set_default_button(sw);
  grid->addWidget(m_code, 0, 0, 1, 2);
  grid->addWidget(sw, 0, 2, 1, 2);

  // Creates a value label, files it under its id and puts it in one cell. Labels that need more
  // room are added to the grid again afterwards with a column span.
  auto value = [&](int id, int row, int col) {
    auto* l = new QLabel(this);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labels[id] = l;
    grid->addWidget(l, row, col);
  };
  value(kName, 1, 0);
  grid->addWidget(m_labels[kName], 1, 0, 1, 2);
  m_labels[kName]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  value(kTime, 1, 2);
  grid->addWidget(m_labels[kTime], 1, 2, 1, 2);
  const char* asks[] = {"卖五", "卖四", "卖三", "卖二", "卖一"};
  // Asks are laid out from level 5 on row 2 to level 1 on row 6, and bids from level 1 on row 8,
  // so the best prices sit on either side of the last price on row 7.
  for (int i = 0; i < 5; ++i) {
    const int level = 5 - i, row = 2 + i;
    grid->addWidget(static_label(asks[i], this), row, 0);
    value(ask_price_id(level), row, 1);
    value(ask_volume_id(level), row, 2);
    value(ask_change_id(level), row, 3);
  }
  grid->addWidget(static_label("最新", this), 7, 0);
  value(kLast, 7, 1);
  grid->addWidget(m_labels[kLast], 7, 1, 1, 3);
  m_labels[kLast]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const char* bids[] = {"买一", "买二", "买三", "买四", "买五"};
  for (int i = 0; i < 5; ++i) {
    const int level = i + 1, row = 8 + i;
    grid->addWidget(static_label(bids[i], this), row, 0);
    value(bid_price_id(level), row, 1);
    value(bid_volume_id(level), row, 2);
    value(bid_change_id(level), row, 3);
  }
  const std::pair<const char*, int> facts[] = {{"涨停", kUpper}, {"跌停", kLower},   {"最高", kHighest},
                                               {"最低", kLowest}, {"今开", kOpen},    {"昨收", kPreClose},
                                               {"总额", kTurnover}, {"总手", kVolume}};
  // Two facts share a row, each taking a caption column and a value column: i = 5 lands on row 15
  // with its caption in column 2 and its value in column 3.
  for (int i = 0; i < 8; ++i) {
    const int row = 13 + i / 2, col = (i % 2) * 2;
    grid->addWidget(static_label(facts[i].first, this), row, col);
    value(facts[i].second, row, col + 1);
  }

  m_ticks = new wnd::WinList(this);
  m_ticks->setObjectName("1084");
  QPalette lp = m_ticks->palette();
  lp.setColor(QPalette::Base, Qt::black);
  lp.setColor(QPalette::Text, Qt::white);
  lp.setColor(QPalette::Highlight, QColor(48, 48, 48));  // the cells keep their colours when selected
  m_ticks->setPalette(lp);
  // Spans rows 0 to 16, the full height of the panel, as the eight facts end on row 16.
  grid->addWidget(m_ticks, 0, 4, 17, 1);
  // Widths are counted in digits of the dialog's font, so the panel grows with the font.
  const int em = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  grid->setColumnMinimumWidth(1, em * 10);
  grid->setColumnMinimumWidth(2, em * 8);
  grid->setColumnMinimumWidth(3, em * 9);
  grid->setColumnMinimumWidth(4, em * 30);
  grid->setColumnStretch(4, 1);
  resize(em * 80, em * 45);
}

void CHqxxDlg::on_init_dialog() {
  // The viewport may still be narrow at this point, so the columns are based on at least 30
  // digits' width. A width of 300 gives columns of 100, 90 and 90.
  const int w = std::max(m_ticks->viewport()->width(), fontMetrics().horizontalAdvance(QLatin1Char('0')) * 30);
  m_ticks->insert_column(0, QString::fromUtf8("时间"), w / 3);
  m_ticks->insert_column(1, QString::fromUtf8("价格"), w / 3 - 10);
  m_ticks->insert_column(2, QString::fromUtf8("成交量"), w / 3 - 10);
  m_ticks->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_ticks->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_ticks->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  clear_quote();
}

void CHqxxDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void CHqxxDlg::set_label(int id, const std::string& gbk_text, unsigned colour) {
  // at() throws for an id the constructor did not register, whereas text() and text_colour()
  // answer an unknown id with an empty value.
  QLabel* l = m_labels.at(id);
  l->setText(wnd::from_gbk(gbk_text));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, rgb(colour));
  l->setPalette(p);
}

QString CHqxxDlg::text(int id) const {
  // The code box is an edit and not one of m_labels, so it is answered separately.
  if (id == 1083) return m_code->text();
  auto it = m_labels.find(id);
  return it == m_labels.end() ? QString() : it->second->text();
}

QColor CHqxxDlg::text_colour(int id) const {
  auto it = m_labels.find(id);
  return it == m_labels.end() ? QColor() : it->second->palette().color(QPalette::WindowText);
}

void CHqxxDlg::show_texts(const PanelTexts& t, bool with_levels) {
  set_label(kName, t.name, kYellow);
  set_label(kTime, t.time, kWhite);
  set_label(kLast, t.last_line, flag_colour(t.last_flag));
  for (int i = 0; i < 5; ++i) {
    const int level = i + 1;
    const LevelText& a = t.ask[i];
    const LevelText& b = t.bid[i];
    set_label(ask_price_id(level), a.price, flag_colour(a.price_flag));
    set_label(ask_volume_id(level), a.volume, kWhite);
    // A change flag of 0 falls to green as well, which does not show because the change text is
    // then empty.
    set_label(ask_change_id(level), a.change, a.change_flag > 0 ? kRed : kGreen);
    set_label(bid_price_id(level), b.price, flag_colour(b.price_flag));
    set_label(bid_volume_id(level), b.volume, kWhite);
    set_label(bid_change_id(level), b.change, b.change_flag > 0 ? kRed : kGreen);
  }
  (void)with_levels;
  set_label(kUpper, t.upper, kRed);
  set_label(kLower, t.lower, kGreen);
  set_label(kHighest, t.highest, flag_colour(t.highest_flag));
  set_label(kLowest, t.lowest, flag_colour(t.lowest_flag));
  set_label(kOpen, t.open, flag_colour(t.open_flag));
  set_label(kPreClose, t.pre_close, kWhite);
  set_label(kTurnover, t.turnover, kMagenta);
  set_label(kVolume, t.volume, kWhite);
}

// Empties the bounded list, the visible rows and the copy together, so the next quote is not
// compared with another security's. m_code_text and m_exchange are left alone.
void CHqxxDlg::clear_quote() {
  m_tick_rows.clear();
  m_ticks->delete_all_items();
  m_copy = QuoteRecord{};
  show_texts(cleared_panel(), true);
}

void CHqxxDlg::add_tick(const TickRow& row) {
  // Goes first because the loop below measures the widget against the size after this add. With 10
  // rows shown and 11 kept nothing is deleted; with 5000 shown and 5000 kept one row goes before
  // the new one is inserted.
  m_tick_rows.add(row);
  // The list shows what the bounded tick list keeps: the oldest row goes
  // when it is full.
  while (m_ticks->item_count() > 0 && m_ticks->item_count() + 1 > static_cast<int>(m_tick_rows.rows().size()))
    m_ticks->delete_item(0);
  const int r = m_ticks->insert_item(-1, wnd::from_gbk(row.time));
  m_ticks->set_item_text(r, 1, wnd::from_gbk(row.price));
  m_ticks->set_item_text(r, 2, wnd::from_gbk(row.quantity));
  m_ticks->item(r, 1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_ticks->item(r, 2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_ticks->set_item_colors(r, 0, Qt::white, Qt::black);
  // m_copy already holds the quote behind this tick, since quote_update calls apply_quote first,
  // so the pre-close price is the matching one.
  m_ticks->set_item_colors(r, 1, rgb(tick_price_colour(row.price, m_copy.PreClosePrice)), Qt::black);
  m_ticks->set_item_colors(r, 2, rgb(kYellow), Qt::black);
  m_ticks->scrollToItem(m_ticks->item(r, 0), QAbstractItemView::PositionAtTop);
  m_ticks->select_row(r, false);
}

void CHqxxDlg::post_update(const QuoteRecord& record) {
  // The dialog may be destroyed before the posted call runs; the QPointer is then null and the
  // update is dropped. The record is captured by value, so it does not depend on the caller's
  // object.
  QPointer<CHqxxDlg> self(this);
  wnd::post_to_gui([self, record] {
    if (self) self->quote_update(record);
  });
}

void CHqxxDlg::SetQuote(const QuoteRecord& record) {
  // The copy is set before the update is posted, so quote_update finds equal volumes and adds no
  // tick. Exchange and code text are set here too, or quote_is_for would turn the record away.
  m_copy = record;
  m_exchange = record.ExchangeID;
  m_code_text = orv::desk::field(record.SecurityID);
  m_code->set_text(wnd::from_gbk(m_code_text));
  post_update(record);
}

void CHqxxDlg::on_ok() {
  const std::string before = m_code_text;
  const std::string after = wnd::to_gbk(m_code->text());
  // A text under 8 characters is ignored, and the panel goes on following the old code.
  if (!panel_code(after)) return;
  m_code_text = after;
  // Pressing the button on an unchanged text shows the own copy again and keeps the tick list; any
  // other text starts from a cleared panel.
  if (after == before) {
    post_update(m_copy);
    return;
  }
  clear_quote();
  // A port that is not set counts as not found. A Quote or Subscribe result therefore proves that
  // the port called below exists, but the value is looked up again and checked again.
  auto in_quotes = [this](const std::string& key) { return m_ports.quote && m_ports.quote(key).has_value(); };
  auto in_contracts = [this](const std::string& key) {
    return m_ports.contract && m_ports.contract(key).has_value();
  };
  const CodeSwitch s = switch_code(before, after, in_quotes, in_contracts);
  if (s.kind == CodeSwitch::Quote) {
    if (auto q = m_ports.quote(s.code + "_" + s.exchange)) {
      m_exchange = q->ExchangeID;
      post_update(*q);
    }
  } else if (s.kind == CodeSwitch::Subscribe) {
    if (auto c = m_ports.contract(s.code + "_" + s.exchange)) {
      if (m_ports.subscribe) m_ports.subscribe(orv::desk::field(c->SecurityID), c->ExchangeID);
      // Quotes of the new code pass quote_is_for under this exchange. Until one arrives the panel
      // keeps its placeholders.
      m_exchange = c->ExchangeID;
    }
  }
}

void CHqxxDlg::quote_update(const QuoteRecord& record) {
  if (!quote_is_for(record, m_code_text, m_exchange)) return;
  const std::string key = orv::desk::field(record.SecurityID) + "_" + record.ExchangeID;
  const std::optional<Security> contract = m_ports.contract ? m_ports.contract(key) : std::nullopt;
  // Without the contract there is no name, trading unit or price tick to format with, so the quote
  // is dropped and m_copy stays as it was.
  if (!contract) return;
  const PanelTexts t = apply_quote(m_copy, record, *contract);
  show_texts(t, true);
  if (t.tick) add_tick(*t.tick);
}

void CHqxxDlg::on_message(UINT msg, WPARAM wparam, LPARAM) {
  if (msg != orv::desk::WM_QUOTE_UPDATE || !m_ports.copy) return;
  // The pointer in wparam is not read here; it is handed to m_ports.copy, and the message is
  // dropped when that returns nothing.
  if (auto q = m_ports.copy(reinterpret_cast<const QuoteRecord*>(wparam))) quote_update(*q);
}

void CHqxxDlg::on_cancel() {
  end_dialog(IDCANCEL);
  // Posted instead of called directly, so the owner's callback does not run in the middle of this
  // method.
  if (m_closed) wnd::post_to_gui(m_closed);
}

}  // namespace desk
