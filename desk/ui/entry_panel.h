// Internal. One order-entry panel of the order desk view: its fields (code,
// option name, open/close, price, quantity, maximum), the quote record of
// its code and its flags, and what it does as the investor types: the code
// look-up and subscription, the four-digit completion, the option name and
// price step, the suggested opening and closing quantities. The view has two,
// the buy panel (side 1) and the sell panel (side 2); what belongs to the
// view as a whole (the active side, the focus, the quantity-touched flag,
// the status pane) it reaches through PanelHost.
//
// Thread contract: GUI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk_context.h"
#include "entry_edits.h"
#include "view_hub.h"
#include "win_edit.h"

namespace desk {

struct OpenSuggestion;

// What a panel asks of the view it sits in.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  // The desk's quantity-touched flag (g_bQtyTouched).
  virtual int& qty_touched() = 0;
  // A field that sends on Enter (or not) got the focus: m_bEnterSends and
  // m_pLastFocus.
  virtual void entry_focus(bool enter_sends, QWidget* field) = 0;
  virtual void activate_side(int side) = 0;  // m_nActiveSide
  virtual void set_trading_unit(int unit) = 0;  // m_nTradingUnit
  // The last message := the time stamp and text, shown in the frame's
  // status pane at once.
  virtual void show_status(const std::string& gbk_text) = 0;
  // WM_SHOW_STATUS to the frame, at once or through the view's own port.
  virtual void status_to_frame() = 0;
  virtual void post_status() = 0;
};

class CEntryPanel : public QObject {
 public:
  // side: 1 buy, 2 sell. The fields are made as children of `form`; the
  // panel's owner destroys it before the form.
  CEntryPanel(orv::desk::DeskContext& ctx, PanelHost& host, int side, QWidget* form);

  int side() const { return m_side; }
  // The fields with their control ids, in template order.
  std::vector<std::pair<int, QWidget*>> controls() const;
  CDmEdit* code() const { return m_code; }
  CKpEdit* open_close() const { return m_openClose; }
  CJgEdit* price() const { return m_price; }
  CNEdit* quantity() const { return m_qty; }
  wnd::WinEdit* name() const { return m_name; }
  wnd::WinEdit* maximum() const { return m_maximum; }

  // The settings: hot keys, the price field's rules and key log, the
  // quantity step.
  void attach(EntryHost* host, const HotKeys* keys, const PriceSettings* prices);

  // m_pBuyQuote / m_pSellQuote and the panel's flags.
  const orv::desk::QuoteRecord* quote() const { return m_pQuote; }
  int m_bQtyTyped = 0;
  int m_bCodeShort = 0;
  double m_dPrice = 0;  // the price last parsed from the price field

  // The hub's view of the panel, and its writes.
  orv::desk::ui::PanelState state() const;
  void set_maximum(int quantity);
  void set_quantity(int quantity);

  // The communication-failure step: the reason's text as the last message
  // and in the message pane (the pane emptied when there is no reason to
  // tell), "通信故障" in the name field, the focus to the code field when
  // asked.
  void comm_failure(bool focus_code);
  // WM_MARKET_DATA: a quote for the panel's code while it has none.
  void take_quote(const orv::desk::QuoteRecord* rec, const std::string& security_id);
  // A contract just arrived from the contract query: name and price step.
  // A code the panel could not find when it was typed (the contract list
  // had not come) is found now as typing finds it: its quote taken or asked
  // for, and the opening maximum worked out for the price it holds.
  void contract_arrived(const CKIRVQvexJQSecurityField& sec);
  // The account's funds or fee rows were answered: an opening maximum the
  // panel shows is worked out again from them, and the suggested quantity
  // with it while the quantity field still holds the desk's suggestion.
  // Nothing the trader typed is written over, and nothing is told.
  void refigure_opening();
  // The panel selection's carry-over: the other panel's code, its quote when
  // that is for the code, and the open/close opposite to the last order's
  // (last_offset 0 open).
  void carry_from(const CEntryPanel& other, int last_offset);
  // After a login again: a code shown without its own quote (or over
  // "通信故障") is looked up again; the name and the quote come back, the
  // price and quantity stay as they are.
  void after_relogin();
  // After a market-data login again: the quote of a known contract the
  // panel shows without one is asked for again.
  void request_quote();
  // What the trader sees of the panel, for the send gate.
  orv::desk::PanelSight sight() const;
  // WM_CLEAR_PRICE's part: the typed flag cleared, the suggestion again.
  void OnPriceChange();

 private:
  void OnCodeChange();
  void OnCodeKillFocus();
  void OnOpenCloseChange();
  void OnQtyChange();
  void OnMaxSetFocus();
  // An 8-character code found among the quotes (the quote taken), else the
  // contracts (name shown, quote asked for), else "无此期权" (and the focus
  // back to the code field when asked).
  void look_up(const std::string& code, bool focus_unknown);
  // ShowBuyOptionName / ShowSellOptionName: from the quote record, the
  // contract's name and price step when the contract is known.
  void show_option_name();
  void set_quote_on_price();
  // The opening computation for a price: false when it does not apply (no
  // price, an unknown contract, not an opening order).
  bool opening_figures(double price, OpenSuggestion& out);
  // The computation again for the price the panel holds; `any` also where
  // the maximum field does not hold an opening figure yet.
  void rework_opening(bool any);
  // The computation's maximum, and its suggestion when `quantity`, written
  // as its figures.
  void write_opening(const OpenSuggestion& s, bool quantity, bool changes_only);
  // The price field changed: what it holds now is the price of the contract
  // on the panel (typed or written by the desk), or of the hint's quote.
  void price_written();
  // The price and its mark go (another contract is on the panel).
  void drop_price();
  // The quantity or maximum field changed: whose contract they are now.
  void amounts_written();
  // The quantity and maximum go (another contract is on the panel).
  void drop_amounts();
  // The contract the panel shows now: its quote's, else its code's contract,
  // else the code alone (exchange 0).
  orv::desk::ContractRef panel_contract() const;
  void show_name_of(const CKIRVQvexJQSecurityField& sec, int decimals = 4);
  void clear(bool name_too);
  void drop_quote();
  // Whether a quote record is the quote of this code.
  bool quote_is_for(const orv::desk::QuoteRecord* rec, const std::string& code) const;
  std::optional<CKIRVQvexJQSecurityField> find_security(const std::string& code) const;
  // The contract of a quote, named as the panel shows it.
  orv::desk::ContractRef contract_of(const orv::desk::QuoteRecord& q) const;

  orv::desk::DeskContext& m_ctx;
  PanelHost& m_host;
  const int m_side;
  CDmEdit* m_code;
  CKpEdit* m_openClose;
  CJgEdit* m_price;
  CNEdit* m_qty;
  wnd::WinEdit* m_name;
  wnd::WinEdit* m_maximum;
  const orv::desk::QuoteRecord* m_pQuote = nullptr;
  // The contract the price field's text was written for: the panel's when
  // it was typed, the quote's for a hint. Never moved to another contract;
  // a change of code drops the price with it.
  std::optional<orv::desk::ContractRef> m_priceFrom;
  // The code the quantity and maximum were written under (typed or by the
  // desk): that contract's amounts, which another code drops.
  std::optional<std::string> m_amountsFor;
  // The price field holds a price the trader typed (no quote writes over it).
  bool m_bPriceTyped = false;
  // The quote's hint price is being written (not the trader's change).
  bool m_bWritingHint = false;
  // The maximum field holds the opening computation's figure, the quantity
  // field its suggestion; any other write (the trader's, a closing
  // quantity, the send's reset) ends that. Only such a figure is worked out
  // again when the funds or fees change.
  bool m_bMaxFigured = false;
  bool m_bQtySuggested = false;
  bool m_bWritingFigures = false;
};

}  // namespace desk
