#include "entry_panel.h"

#include <QMetaObject>
#include <QPointer>
#include <cstdlib>

#include "desk_bind.h"
#include "desk_util.h"
#include "gbk.h"
#include "gbk_text.h"
#include "order_send.h"
#include "view_logic.h"

namespace desk {

using namespace orv::desk;

namespace {

QuotePrices prices_of(const QuoteRecord& q) {
  QuotePrices p;
  p.last = q.LastPrice;
  p.upper = q.UpperLimitPrice;
  p.lower = q.LowerLimitPrice;
  const double asks[5] = {q.AskPrice1, q.AskPrice2, q.AskPrice3, q.AskPrice4, q.AskPrice5};
  const double bids[5] = {q.BidPrice1, q.BidPrice2, q.BidPrice3, q.BidPrice4, q.BidPrice5};
  for (int i = 0; i < 5; ++i) {
    p.ask[i] = asks[i];
    p.bid[i] = bids[i];
  }
  return p;
}

const QString kOpen = QString::fromUtf8("开仓");
const QString kClose = QString::fromUtf8("平仓");
const QString kNoOption = QString::fromUtf8("无此期权");
const QString kCommFailure = QString::fromUtf8("通信故障");

}  // namespace

CEntryPanel::CEntryPanel(DeskContext& ctx, PanelHost& host, int side, QWidget* form)
    : m_ctx(ctx),
      m_host(host),
      m_side(side),
      m_code(new CDmEdit(form)),
      m_openClose(new CKpEdit(form)),
      m_price(new CJgEdit(form)),
      m_qty(new CNEdit(form)),
      m_name(new wnd::WinEdit(form)),
      m_maximum(new wnd::WinEdit(form)) {
  for (wnd::WinEdit* e : {m_name, m_maximum}) {
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);
  }
  m_maximum->set_digits_only(true);
  connect(m_code, &wnd::WinEdit::changed, this, [this] { OnCodeChange(); });
  connect(m_code, &wnd::WinEdit::focus_out, this, [this] { OnCodeKillFocus(); });
  connect(m_openClose, &wnd::WinEdit::changed, this, [this] { OnOpenCloseChange(); });
  connect(m_price, &wnd::WinEdit::changed, this, [this] {
    price_written();
    OnPriceChange();
  });
  connect(m_qty, &wnd::WinEdit::changed, this, [this] {
    if (!m_bWritingFigures) m_bQtySuggested = false;
    amounts_written();
    OnQtyChange();
  });
  connect(m_maximum, &wnd::WinEdit::changed, this, [this] {
    if (!m_bWritingFigures) m_bMaxFigured = false;
    amounts_written();
  });
  connect(m_maximum, &wnd::WinEdit::focus_in, this, [this] { OnMaxSetFocus(); });
  connect(m_openClose, &wnd::WinEdit::focus_in, this, [this] { m_host.entry_focus(true, m_openClose); });
  connect(m_price, &wnd::WinEdit::focus_in, this,
          [this] { m_host.entry_focus(m_ctx.config.swjgzjfswt != 0, m_price); });
  connect(m_qty, &wnd::WinEdit::focus_in, this, [this] { m_host.entry_focus(true, m_qty); });
}

std::vector<std::pair<int, QWidget*>> CEntryPanel::controls() const {
  const bool buy = m_side != 2;
  return {{buy ? kBuyCode : kSellCode, m_code},       {buy ? kBuyOpenClose : kSellOpenClose, m_openClose},
          {buy ? kBuyPrice : kSellPrice, m_price},    {buy ? kBuyQty : kSellQty, m_qty},
          {buy ? kBuyName : kSellName, m_name},       {buy ? kMaxBuy : kMaxSell, m_maximum}};
}

void CEntryPanel::attach(EntryHost* host, const HotKeys* keys, const PriceSettings* prices) {
  m_code->attach(host, m_side, keys);
  m_openClose->attach(host, m_side, keys);
  m_price->attach(host, m_side, keys);
  m_qty->attach(host, m_side, keys);
  m_price->set_price_settings(prices);
  m_price->set_key_log(m_ctx.config.KLog ? m_ctx.path(".\\log\\key.txt") : std::string());
  m_price->price().side = m_side;
  m_qty->m_nStep = m_ctx.config.nWADD;
}

orv::desk::ui::PanelState CEntryPanel::state() const {
  orv::desk::ui::PanelState st;
  st.code = m_code->text().toStdString();
  st.open_close = wnd::to_gbk(m_openClose->text());
  st.quantity_typed = m_bQtyTyped != 0;
  return st;
}

void CEntryPanel::set_maximum(int quantity) { m_maximum->set_text(QString::number(quantity)); }

void CEntryPanel::set_quantity(int quantity) { m_qty->set_text(QString::number(quantity)); }

void CEntryPanel::comm_failure(bool focus_code) {
  if (auto text = comm_failure_text(m_ctx.td_disconnect_reason.load())) {
    m_ctx.set_last_message(to_gbk(*text));
    m_host.post_status();
  } else {
    // No lost link to tell of (logged out): the last message is older than
    // this and must not pass for its answer.
    m_host.status_to_frame();
  }
  m_name->set_text(kCommFailure);
  if (focus_code) m_code->setFocus(Qt::OtherFocusReason);
}

std::optional<CKIRVQvexJQSecurityField> CEntryPanel::find_security(const std::string& code) const {
  for (char exch : {'1', '2'})
    if (auto s = m_ctx.securities.find(code_key(code, exch))) return s;
  return std::nullopt;
}

void CEntryPanel::show_name_of(const CKIRVQvexJQSecurityField& sec, int decimals) {
  m_name->set_text(wnd::from_gbk(field(sec.SecurityName)));
  m_price->price().tick = sec.PriceTick;
  m_price->price().decimals = decimals;
}

void CEntryPanel::show_option_name() {
  QuoteRecord q{};
  if (!m_ctx.md.copy_quote(m_pQuote, q)) return;
  if (auto sec = m_ctx.securities.find(code_key(field(q.SecurityID), q.ExchangeID)))
    show_name_of(*sec);
  else
    m_name->set_text(wnd::from_gbk(field(q.SecurityName)));
}

ContractRef CEntryPanel::contract_of(const QuoteRecord& q) const {
  ContractRef c{field(q.SecurityID), q.ExchangeID, field(q.SecurityName)};
  if (auto sec = m_ctx.securities.find(code_key(c.code, c.exchange))) c.name = field(sec->SecurityName);
  return c;
}

ContractRef CEntryPanel::panel_contract() const {
  const std::string code = m_code->text().toStdString();
  QuoteRecord q{};
  if (m_ctx.md.copy_quote(m_pQuote, q) && field(q.SecurityID) == code) return contract_of(q);
  if (code.size() == 8)
    if (auto sec = find_security(code)) return {code, sec->ExchangeID, field(sec->SecurityName)};
  // A code the desk does not know (yet): the code alone names it.
  return {code, 0, {}};
}

void CEntryPanel::price_written() {
  // The hint's contract is its quote's (set_quote_on_price).
  if (m_bWritingHint) return;
  if (m_price->text().isEmpty()) {
    m_bPriceTyped = false;
    m_priceFrom.reset();
    return;
  }
  m_bPriceTyped = m_price->change_typed();
  m_priceFrom = panel_contract();
}

void CEntryPanel::drop_price() {
  m_bPriceTyped = false;
  m_priceFrom.reset();
  if (!m_price->text().isEmpty()) m_price->set_text(QString());
}

void CEntryPanel::amounts_written() {
  if (m_qty->text().isEmpty() && m_maximum->text().isEmpty())
    m_amountsFor.reset();
  else
    m_amountsFor = m_code->text().toStdString();
}

void CEntryPanel::drop_amounts() {
  if (!m_qty->text().isEmpty()) m_qty->set_text(QString());
  if (!m_maximum->text().isEmpty()) m_maximum->set_text(QString());
  m_amountsFor.reset();
}

void CEntryPanel::set_quote_on_price() {
  QuoteRecord q{};
  if (!m_ctx.md.copy_quote(m_pQuote, q)) return;
  // A price the trader typed is the trader's, and stays the price of the
  // contract it was typed for: the quote gives the field its limits and
  // keys, never a hint over that price nor its own name for it.
  if (m_bPriceTyped) {
    m_price->keep_quote(prices_of(q));
    return;
  }
  // The hint is the desk's write, not the trader's price: a quantity the
  // trader typed stays.
  m_bWritingHint = true;
  m_price->SetQuote(prices_of(q));
  m_bWritingHint = false;
  m_priceFrom = contract_of(q);
}

void CEntryPanel::clear(bool name_too) {
  if (name_too) m_name->set_text(QString());
  m_price->clear_quote();
  m_priceFrom.reset();
  m_price->set_text(QString());
  m_qty->set_text(QString());
  m_maximum->set_text(QString());
}

void CEntryPanel::drop_quote() {
  m_pQuote = nullptr;
  clear(true);
}

bool CEntryPanel::quote_is_for(const QuoteRecord* rec, const std::string& code) const {
  QuoteRecord q{};
  return m_ctx.md.copy_quote(rec, q) && field(q.SecurityID) == code;
}

void CEntryPanel::OnCodeChange() {
  if (!m_ctx.state) return;
  const std::string code = m_code->text().toStdString();
  // A code written over another (typed while the link is down, a carry-over,
  // a paste): the old contract's quote, name and price go first, or they
  // would go out with this code and this code's own quote would never be
  // taken.
  if (m_pQuote && !quote_is_for(m_pQuote, code)) drop_quote();
  // A price, quantity and maximum, typed or not, are those of the contract
  // they were written for only: also without a quote (an unknown code, the
  // link down, the quote not come yet) another code drops them. The same
  // code written again keeps them.
  if (m_priceFrom && m_priceFrom->code != code) drop_price();
  if (m_amountsFor && *m_amountsFor != code) drop_amounts();
  if (!m_ctx.requests.logged_in()) {
    comm_failure(true);
    return;
  }
  if (code.size() != 8) {
    drop_quote();
    return;
  }
  look_up(code, true);
}

void CEntryPanel::look_up(const std::string& code, bool focus_unknown) {
  for (char exch : {'1', '2'}) {
    if (const QuoteRecord* rec = m_ctx.md.find_quote(code_key(code, exch))) {
      m_pQuote = rec;
      show_option_name();
      set_quote_on_price();
      return;
    }
  }
  if (auto sec = find_security(code)) {
    show_name_of(*sec);
    m_ctx.md.subscribe(field(sec->SecurityID), sec->ExchangeID);
    return;
  }
  m_name->set_text(kNoOption);
  if (focus_unknown) m_code->setFocus(Qt::OtherFocusReason);
}

void CEntryPanel::OnCodeKillFocus() {
  if (!m_bCodeShort) return;
  m_host.qty_touched() = 0;
  if (!m_ctx.state) return;
  if (!m_ctx.requests.logged_in()) {
    comm_failure(m_side == 1);
    return;
  }
  const std::string code = m_code->text().toStdString();
  if (code.size() != 4) {
    m_bCodeShort = 0;
    return;
  }
  for (const CodeCandidate& c : short_code_candidates(code)) {
    auto sec = m_ctx.securities.find(code_key(c.code, c.exchange));
    if (!sec) continue;
    m_bCodeShort = 0;
    m_code->set_text(QString::fromStdString(c.code));  // runs the code change
    const std::string key = code_key(field(sec->SecurityID), sec->ExchangeID);
    if (const QuoteRecord* rec = m_ctx.md.find_quote(key)) {
      m_pQuote = rec;
      show_option_name();
      set_quote_on_price();
    } else {
      show_name_of(*sec);
      m_ctx.md.subscribe(field(sec->SecurityID), sec->ExchangeID);
    }
    return;
  }
  m_name->set_text(kNoOption);
  // Back to the code field once the focus change that called us is over.
  QPointer<CDmEdit> code_edit(m_code);
  QMetaObject::invokeMethod(this, [code_edit] {
    if (code_edit) code_edit->setFocus(Qt::OtherFocusReason);
  }, Qt::QueuedConnection);
}

void CEntryPanel::take_quote(const QuoteRecord* rec, const std::string& security_id) {
  if (m_pQuote || security_id != m_code->text().toStdString()) return;
  // A code typed while the trading link is down stays at "通信故障" until
  // the login again looks it up.
  if (!m_ctx.requests.logged_in()) return;
  m_pQuote = rec;
  show_option_name();
  set_quote_on_price();
}

void CEntryPanel::contract_arrived(const CKIRVQvexJQSecurityField& sec) {
  const std::string code = m_code->text().toStdString();
  if (code != field(sec.SecurityID)) return;
  // A contract arrives only when the desk did not know it: a panel showing
  // its code without its quote could not look it up. While the trading
  // link is down the login again does that.
  const bool sought =
      m_ctx.state && m_ctx.requests.logged_in() && code.size() == 8 && !quote_is_for(m_pQuote, code);
  if (sought) look_up(code, false);
  show_name_of(sec, arrival_decimals(sec.PriceTick));
  // A price typed before the contract was known had no maximum.
  if (sought) rework_opening(true);
}

bool CEntryPanel::opening_figures(double price, OpenSuggestion& out) {
  if (!(price > 0.00001)) return false;
  auto sec = find_security(m_code->text().toStdString());
  if (!sec || m_openClose->text() != kOpen) return false;
  OpenSuggestInput in = open_suggest_input(m_ctx, *sec, m_side == 1, price);
  m_host.set_trading_unit(in.unit);
  if (m_side == 2) in.fixed_quantity = m_ctx.config.mcgdsl;
  out = suggest_open(in);
  return true;
}

void CEntryPanel::OnPriceChange() {
  if (!m_ctx.state) return;
  if (!m_bWritingHint) m_bQtyTyped = 0;
  const std::string text = m_price->text().toStdString();
  if (text.empty() || (m_ctx.config.WTSL_LOCK && m_host.qty_touched())) return;
  const double price = std::atof(text.c_str());
  m_dPrice = price;
  OpenSuggestion s;
  if (!opening_figures(price, s)) return;
  if (!s.error.empty()) {
    m_host.show_status(to_gbk(s.error));
    return;
  }
  const int on = m_side == 2 ? m_ctx.config.mcslts : m_ctx.config.mrslts;
  write_opening(s, on && !m_bQtyTyped, false);
}

void CEntryPanel::write_opening(const OpenSuggestion& s, bool quantity, bool changes_only) {
  auto put = [changes_only](wnd::WinEdit* e, int n) {
    const QString t = QString::number(n);
    if (!changes_only || e->text() != t) e->set_text(t);
  };
  m_bWritingFigures = true;
  put(m_maximum, s.maximum);
  m_bMaxFigured = true;
  if (quantity) {
    put(m_qty, s.suggested);
    m_bQtySuggested = true;
  }
  m_bWritingFigures = false;
}

void CEntryPanel::refigure_opening() { rework_opening(false); }

void CEntryPanel::rework_opening(bool any) {
  if (!m_ctx.state || (!any && !m_bMaxFigured)) return;
  const std::string text = m_price->text().toStdString();
  OpenSuggestion s;
  // An error is told when the trader writes the price, not at every answer.
  if (text.empty() || !opening_figures(std::atof(text.c_str()), s) || !s.error.empty()) return;
  const int on = m_side == 2 ? m_ctx.config.mcslts : m_ctx.config.mrslts;
  // A quantity the trader typed or touched stays, and so does one the desk
  // wrote for another reason (a closing quantity, the maximum taken whole,
  // the send's reset). Where the price is only now worked out, an empty
  // field or the open/close change's 0 gets the suggestion.
  const QString held = m_qty->text();
  const bool quantity = on && !m_bQtyTyped && !(m_ctx.config.WTSL_LOCK && m_host.qty_touched()) &&
                        (m_bQtySuggested || (any && (held.isEmpty() || held == "0")));
  // Only what changed is written: an answer that changes nothing leaves the
  // fields (and a selection in them) alone.
  write_opening(s, quantity, true);
}

void CEntryPanel::OnOpenCloseChange() {
  if (!m_ctx.state) return;
  const QString text = m_openClose->text();
  if (text == kClose) {
    QuoteRecord q{};
    std::string code = m_code->text().toStdString();
    char exch = 0;
    if (m_ctx.md.copy_quote(m_pQuote, q)) {
      code = field(q.SecurityID);
      exch = q.ExchangeID;
    }
    const int n = closable_quantity(m_ctx.state->copy_positions(), m_side == 1, code, exch);
    m_maximum->set_text(QString::number(n));
    const int fixed = m_side == 2 ? m_ctx.config.mcgdsl : m_ctx.config.mrgdsl;
    const int suggestion = fixed > 0 && fixed < n ? fixed : n;
    const int on = m_side == 2 ? m_ctx.config.mcslts : m_ctx.config.mrslts;
    if (on && !m_bQtyTyped) m_qty->set_text(QString::number(suggestion));
  } else if (text == kOpen) {
    m_maximum->set_text("0");
    m_qty->set_text("0");
    OnPriceChange();
  }
}

void CEntryPanel::OnQtyChange() {
  // Only the trader's own typing empties the message pane: a quantity the
  // desk writes (a fill's refresh, a suggestion) would wipe a refusal unread.
  if (m_qty->change_typed()) m_host.status_to_frame();
  if (m_qty->text().isEmpty())
    m_bQtyTyped = 0;
  else if (m_side == 2 && !m_bQtyTyped)
    m_qty->select_all();
}

void CEntryPanel::OnMaxSetFocus() {
  m_host.activate_side(m_side);
  const int on = m_side == 2 ? m_ctx.config.mcslts : m_ctx.config.mrslts;
  if (on && !m_bQtyTyped) m_qty->set_text(m_maximum->text());
  m_qty->setFocus(Qt::OtherFocusReason);
  m_bQtyTyped = 0;
}

void CEntryPanel::carry_from(const CEntryPanel& other, int last_offset) {
  // The code is looked up as typing it does (its quote, else its contract's
  // name and a request for its quote, or the outage's text), also when this
  // panel holds the same code already.
  if (m_code->text().isEmpty() || m_code->text() != other.m_code->text())
    m_code->set_text(other.m_code->text());
  else
    OnCodeChange();
  if (!m_ctx.state || !m_ctx.requests.logged_in()) return;
  const std::string code = m_code->text().toStdString();
  // The other panel's quote only when it is this code's.
  if (!quote_is_for(m_pQuote, code) && quote_is_for(other.m_pQuote, code)) {
    m_pQuote = other.m_pQuote;
    show_option_name();
    set_quote_on_price();
  }
  // A contract without a quote yet is still the trader's to close: its name
  // is shown and the price is typed. What the panel held for another code
  // went with the code change; what it holds for this code is the trader's.
  const bool quoted = quote_is_for(m_pQuote, code);
  if (quoted || (code.size() == 8 && find_security(code))) {
    m_openClose->set_text(last_offset == 0 ? kClose : kOpen);
    m_openClose->setFocus(Qt::OtherFocusReason);
  } else {
    drop_quote();
    m_name->set_text(kNoOption);
  }
}

void CEntryPanel::after_relogin() {
  const std::string code = m_code->text().toStdString();
  const bool failed = m_name->text() == kCommFailure;
  if (code.size() != 8) {
    if (failed) m_name->set_text(QString());
    return;
  }
  // The name and the quote come back; the price and quantity stay as they
  // are: the trader may send them as they stand.
  if (quote_is_for(m_pQuote, code)) {
    if (failed) show_option_name();
    return;
  }
  look_up(code, false);
}

void CEntryPanel::request_quote() {
  const std::string code = m_code->text().toStdString();
  if (code.size() != 8 || quote_is_for(m_pQuote, code)) return;
  if (auto sec = find_security(code)) m_ctx.md.subscribe(field(sec->SecurityID), sec->ExchangeID);
}

PanelSight CEntryPanel::sight() const {
  PanelSight s;
  s.code = m_code->text().toStdString();
  QuoteRecord q{};
  if (m_ctx.md.copy_quote(m_pQuote, q)) s.quote = contract_of(q);
  s.price_for = m_priceFrom;
  s.price_typed = m_bPriceTyped;
  s.name = m_name->text().toStdString();
  return s;
}

}  // namespace desk
