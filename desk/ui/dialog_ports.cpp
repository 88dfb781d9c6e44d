/*
 * Binds the dialogs' ports to the desk context, one lambda per port. The lambdas hold the context
 * by reference, so it must outlive each ports object and its copies. Lambdas that touch a member
 * of the state directly hold m_stateLock while they do, and a null state yields an empty or zeroed
 * value or makes the call do nothing. The funds ports contain a full set of transfer ports and
 * reuse two of them. inquire_funds clears the two ready flags that the fetch-limit and
 * bank-balance ports test, so those two yield nothing until the flags are set again.
 */
#include "dialog_ports.h"

#include <mutex>

#include "desk_util.h"
#include "gbk.h"

namespace desk {

using orv::desk::DeskContext;
using orv::desk::field;
using orv::desk::set_field;

namespace {

std::optional<Security> find_contract(DeskContext& ctx, const std::string& key) { return ctx.securities.find(key); }

}  // namespace

QuotePanelPorts desk_quote_ports(DeskContext& ctx) {
  QuotePanelPorts p;
  p.quote = [&ctx](const std::string& key) -> std::optional<QuoteRecord> {
    QuoteRecord q{};
    // A failed copy becomes nullopt and not a zeroed record, so the caller can tell a missing
    // quote from a price of 0.
    if (!ctx.md.copy_quote(key, q)) return std::nullopt;
    return q;
  };
  p.contract = [&ctx](const std::string& key) { return find_contract(ctx, key); };
  p.subscribe = [&ctx](const std::string& code, char exchange) { ctx.md.subscribe(code, exchange); };
  p.copy = [&ctx](const QuoteRecord* record) -> std::optional<QuoteRecord> {
    QuoteRecord q{};
    if (!record || !ctx.md.copy_quote(record, q)) return std::nullopt;
    return q;
  };
  return p;
}

TransferPorts desk_transfer_ports(DeskContext& ctx) {
  TransferPorts p;
  p.logged_in = [&ctx] { return ctx.requests.logged_in(); };
  p.next_request_id = [&ctx] { return ctx.requests.next_request_id(); };
  p.account = [&ctx] {
    // Without a state the caller gets a zeroed account, which looks the same as an account with no
    // money.
    return ctx.state ? ctx.state->copy_trading_account() : ::CKIRVQvexJQTradingAccountField{};
  };
  p.jz_fetch_limit = [&ctx]() -> std::optional<double> {
    // The null test must come first, since the lock taken below lives inside the state. Nullopt
    // here means no answer yet, which differs from a limit of 0.
    if (!ctx.state || !ctx.jz_fund_ready.load()) return std::nullopt;
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    return ctx.state->m_jzFund.FetchLimit;
  };
  p.bank_balance = [&ctx]() -> std::optional<double> {
    if (!ctx.state || !ctx.bank_fund_ready.load()) return std::nullopt;
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    return ctx.state->m_bankFund.Balance;
  };
  p.reset_kept_fund_transfer = [&ctx] {
    if (!ctx.state) return;
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_fundTransfer = {};
  };
  p.send_fund_transfer = [&ctx](const FundTransferRequest& r, int id) { return ctx.requests.transfer_fund(r, id); };
  p.shareholders = [&ctx] {
    return ctx.state ? ctx.state->copy_shareholders() : std::vector<Shareholder>{};
  };
  p.trading_day = [&ctx] { return ctx.trading_day(); };
  p.user_id = [&ctx] { return ctx.state ? ctx.state->user_id() : std::string(); };
  p.transferable = [&ctx] { return ctx.state ? ctx.state->transferable() : std::string(); };
  p.last_message = [&ctx] { return ctx.last_message(); };
  p.reset_kept_stock_transfer = [&ctx] {
    if (!ctx.state) return;
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_stockTransfer = {};
  };
  p.inquire_stock = [&ctx](const StockInquiryRequest& r, int id) { return ctx.requests.inquire_stock(r, id); };
  p.query_stock = [&ctx](const StockQueryRequest& r, int id) { return ctx.requests.query_stock(r, id); };
  p.send_stock_transfer = [&ctx](const StockTransferRequest& r, int id) { return ctx.requests.transfer_stock(r, id); };
  p.query_transfer_details = [&ctx] { return ctx.requests.query_stock_transfer_details(); };
  // transfer_requested is left unset, so whoever calls it must test it first: calling an empty
  // std::function throws.
  return p;
}

FundsPorts desk_funds_ports(DeskContext& ctx, std::function<void()> query_funds, std::function<void()> query_orders) {
  FundsPorts p;
  // This must come before the account and user_id lines, which copy their functions out of it;
  // copied earlier they would be empty.
  p.transfer = desk_transfer_ports(ctx);
  p.account = p.transfer.account;
  p.positions = [&ctx] { return ctx.state ? ctx.state->copy_positions() : std::vector<Position>{}; };
  p.contract = [&ctx](const std::string& key) { return find_contract(ctx, key); };
  p.quote_pre_close = [&ctx](const std::string& key) -> std::optional<double> {
    QuoteRecord q{};
    if (!ctx.md.copy_quote(key, q)) return std::nullopt;
    return q.PreClosePrice;
  };
  p.user_id = p.transfer.user_id;
  p.transfer_details = [&ctx] {
    // The type is spelled out because both returns of the lambda must deduce the same type.
    if (!ctx.state) return std::vector<TransferDetail>{};
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    return ctx.state->m_transferDetailList;
  };
  p.query_funds = [&ctx, query_funds = std::move(query_funds)] {
    // The flag is raised before the query goes out, so it already stands however soon the answer
    // comes. It is raised even when no query function was given.
    ctx.positions_due = 1;
    if (query_funds) query_funds();
  };
  p.query_orders = std::move(query_orders);
  p.set_order_export = [&ctx](bool on) { ctx.order_export = on ? 1 : 0; };
  p.fills = [&ctx] {
    std::vector<orv::desk::ui::OrderFill> out;
    for (const orv::desk::TradeRecord& t : ctx.trades.snapshot())
      out.push_back({t.ExchangeID, orv::desk::field(t.OrderSysID), t.Price, t.Volume});
    return out;
  };
  // Only the text is converted from UTF-8 to GBK; the stamp goes in front as it is. The line end
  // is added here, so callers pass the text without one.
  p.log = [&ctx](const std::string& text) { ctx.log(ctx.stamp() + " " + orv::desk::to_gbk(text) + "\r\n"); };
  p.take_export_orders = [&ctx] {
    // The flag is already clear, so no answer adds to the list between the
    // copy and the clear but a late one of this export, which is dropped.
    auto orders = ctx.export_orders.snapshot();
    ctx.export_orders.clear();
    return orders;
  };
  p.today = [&ctx] { return ctx.clock().now().ymd(); };
  p.path = [&ctx](const std::string& desk_path) { return ctx.path(desk_path); };
  p.inquire_funds = [&ctx](const ::CKIRVQvexJQTradingAccountField& a) {
    // Both flags are cleared before either request is sent. Cleared afterwards, they could wipe
    // out the mark of an answer that had already come in, and the ports would go on reporting no
    // value.
    ctx.jz_fund_ready = 0;
    ctx.bank_fund_ready = 0;
    ::CKIRVQvexJQReqInquiryJZFundField jz{};
    set_field(jz.AccountID, field(a.AccountID));
    jz.CurrencyID = a.CurrencyID;
    set_field(jz.DepartmentID, field(a.DepartmentID));
    // Each of the two inquiries takes a fresh request id.
    ctx.requests.inquire_jz_fund(jz, ctx.requests.next_request_id());
    ::CKIRVQvexJQReqInquiryBankAccountFundField bank{};
    set_field(bank.AccountID, field(a.AccountID));
    bank.CurrencyID = a.CurrencyID;
    set_field(bank.DepartmentID, field(a.DepartmentID));
    ctx.requests.inquire_bank_fund(bank, ctx.requests.next_request_id());
  };
  p.kept_fund_transfer = [&ctx] {
    if (!ctx.state) return KeptFundTransfer{};
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    return ctx.state->m_fundTransfer;
  };
  p.add_useful_money = [&ctx](double change) {
    if (!ctx.state) return;
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    // The read and the write of the sum happen under one lock, so a change made by another holder
    // of the lock is not lost. A negative change lowers the amount: 1000 with -200 leaves 800.
    ctx.state->m_tradingAccount.UsefulMoney += change;
  };
  return p;
}

}  // namespace desk
