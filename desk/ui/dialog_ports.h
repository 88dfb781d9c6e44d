// Internal. What the quote panel, the funds dialog and the two transfer
// dialogs take from the desk core, as plain functions: tests give fakes, the
// desk binds them over its DeskContext with the desk_*_ports() functions
// below. The windows never hold the context itself.
//
// Thread contract: the ports are called on the GUI thread. The desk's ports
// read the core's records as copies under their locks (the state lock, the
// quote lock, the stores' locks) and send through the core's TraderRequests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk_context.h"
#include "funds_view.h"
#include "quote_panel.h"
#include "transfer_logic.h"

namespace desk {

using orv::desk::QuoteRecord;
using orv::desk::ui::ExportOrder;
using orv::desk::ui::Position;
using orv::desk::ui::TransferDetail;
using Security = ::CKIRVQvexJQSecurityField;
using KeptFundTransfer = ::CKIRVQvexJQTransferFundField;

struct QuotePanelPorts {
  // Copies of the quote map's and the contract map's rows by "%s_%c" key.
  std::function<std::optional<QuoteRecord>(const std::string& key)> quote;
  std::function<std::optional<Security>(const std::string& key)> contract;
  // MdSubscribe.
  std::function<void(const std::string& code, char exchange)> subscribe;
  // A copy of a record of the quote map (WM_QUOTE_UPDATE's pointer), read
  // under the quote lock; none for a pointer the map does not hold.
  std::function<std::optional<QuoteRecord>(const QuoteRecord* record)> copy;
};

struct TransferPorts {
  std::function<bool()> logged_in;               // m_bLoggedIn
  std::function<int()> next_request_id;          // m_nRequestID, incremented first
  std::function<::CKIRVQvexJQTradingAccountField()> account;
  // The inquiries' answers, when they have arrived since the funds dialog asked.
  std::function<std::optional<double>()> jz_fetch_limit;
  std::function<std::optional<double>()> bank_balance;
  // Zeroes the kept fund transfer (under the state lock), so that only the
  // return of the next request can match.
  std::function<void()> reset_kept_fund_transfer;
  std::function<int(const FundTransferRequest&, int request_id)> send_fund_transfer;

  std::function<std::vector<Shareholder>()> shareholders;
  std::function<std::string()> trading_day;
  std::function<std::string()> user_id;          // the login answer's UserID
  std::function<std::string()> transferable;     // m_strTransferable
  std::function<std::string()> last_message;     // g_strLastMessage
  std::function<void()> reset_kept_stock_transfer;
  std::function<int(const StockInquiryRequest&, int request_id)> inquire_stock;
  std::function<int(const StockQueryRequest&, int request_id)> query_stock;
  std::function<int(const StockTransferRequest&, int request_id)> send_stock_transfer;
  // ReqQryStockPositionTransferDetail with the user id as the only filter.
  std::function<int()> query_transfer_details;
  // Told after each transfer request went out (the view's message hub then
  // forwards only answers of the current login); may be empty.
  std::function<void()> transfer_requested;
};

struct FundsPorts {
  std::function<::CKIRVQvexJQTradingAccountField()> account;
  std::function<std::vector<Position>()> positions;
  std::function<std::optional<Security>(const std::string& key)> contract;
  std::function<std::optional<double>(const std::string& key)> quote_pre_close;
  std::function<std::string()> user_id;
  std::function<std::vector<TransferDetail>()> transfer_details;
  // The view's QueryFunds, with g_bPositionsDue set first; its answer comes
  // back as positions_ready().
  std::function<void()> query_funds;
  // The view's QueryOrders; with the export flag set, its answer comes back
  // as orders_ready().
  std::function<void()> query_orders;
  std::function<void(bool)> set_order_export;            // g_bOrderExport
  std::function<std::vector<ExportOrder>()> take_export_orders;  // copies, and the list emptied
  std::function<std::vector<orv::desk::ui::OrderFill>()> fills;  // the desk's trade records
  // A line for the desk's activity log (UTF-8; the time is put in front).
  std::function<void(const std::string&)> log;
  std::function<std::string()> today;                    // local date "%Y%m%d"
  std::function<std::string(const std::string& desk_path)> path;  // ".\x" as a file path
  // ReqInquiryJZFund and ReqInquiryBankAccountFund for the account, the
  // ready flags cleared first.
  std::function<void(const ::CKIRVQvexJQTradingAccountField&)> inquire_funds;
  // A copy of the kept fund-transfer return (under the state lock).
  std::function<KeptFundTransfer()> kept_fund_transfer;
  // Adds to the trading account's UsefulMoney under the state lock (the local
  // change until the next funds answer).
  std::function<void(double)> add_useful_money;
  TransferPorts transfer;
};

QuotePanelPorts desk_quote_ports(orv::desk::DeskContext& ctx);
TransferPorts desk_transfer_ports(orv::desk::DeskContext& ctx);
// query_funds / query_orders: the view's own.
FundsPorts desk_funds_ports(orv::desk::DeskContext& ctx, std::function<void()> query_funds,
                            std::function<void()> query_orders);

}  // namespace desk
