/*
 * Connects the dialogs' logic to the desk context. Some functions copy current values into plain
 * input structs, while others pack calls into closures that the logic runs later. Those closures
 * hold the context by reference, so it must outlive every SendContext and LoginPorts built here.
 * Text coming from the desk as GBK is converted on its way out, and ctx.state is tested for null
 * before use.
 */
#include "desk_bind.h"

#include <chrono>
#include <cstring>

#include "desk_settings.h"
#include "gbk.h"
#include "process.h"
#include "trader_adapter.h"

namespace desk {

FrameInputs desk_frame_inputs(orv::desk::DeskContext& ctx) {
  FrameInputs in;
  in.time = ctx.clock().now().hms();
  // Without a state object the two trader flags keep the initial values of FrameInputs.
  if (ctx.state) {
    in.td_connected = ctx.state->m_bConnected.load() != 0;
    in.td_logged_in = ctx.state->m_bLoggedIn.load() != 0;
  }
  in.td_logins = ctx.td_logins.load();
  in.md_connected = ctx.md.m_connected.load() != 0;
  in.md_logged_in = ctx.md.m_logged_in.load() != 0;
  in.md_logins = ctx.md.m_logins.load();
  in.md_quotes_stalled = ctx.md.quotes_stalled();
  in.account_using = ctx.config.AccountUsing;
  in.batch_mode = ctx.config.batch_mode();
  in.trading_day = ctx.trading_day();
  return in;
}

using orv::desk::DeskContext;

SendSettings send_settings(const orv::desk::DeskConfig& c) {
  SendSettings s;
  s.swjgzjfswt = c.swjgzjfswt;
  s.mrgdsl = c.mrgdsl;
  s.mcgdsl = c.mcgdsl;
  s.wtqrts = c.wtqrts;
  s.wtfcfs = c.wtfcfs;
  return s;
}

SendContext desk_send_context(DeskContext& ctx, std::function<bool(const ConfirmRequest&)> confirm,
                              orv::desk::PanelSight seen, int split) {
  SendContext s;
  s.find_security = [&ctx](const std::string& code) -> std::optional<::CKIRVQvexJQSecurityField> {
    // Tries key '1' before '2', so a code present under both resolves to the '1' entry; nullopt
    // means neither has it.
    if (auto sec = ctx.securities.find(orv::desk::security_key(code.c_str(), '1'))) return sec;
    return ctx.securities.find(orv::desk::security_key(code.c_str(), '2'));
  };
  // A copy made now: shareholders that arrive later show up in the next SendContext, not in this
  // one.
  if (ctx.state) s.shareholders = ctx.state->copy_shareholders();
  s.confirm = std::move(confirm);
  s.order_record = [&ctx](const orv::desk::OrderTicket& t) { return ctx.requests.order_record(t); };
  s.send = [&ctx, seen = std::move(seen), split](CKIRVQvexJQInputOrderField& rec, std::string& why) {
    std::string gbk;
    int ref = 0;
    // The callback delivers the order's reference while send() is still running, so a split order
    // is registered with ctx.splits before the result is known. The volume is read from rec at
    // that moment.
    const int r = ctx.requests.send(rec, seen, &gbk, [&](int id) {
      ref = id;
      if (split) ctx.splits.sent(split, id, rec.VolumeTotalOriginal);
    });
    // Takes the registration back when sending failed. With ref still 0 the callback never ran and
    // there is nothing to undo; split 0 means the order belongs to no split.
    if (split && ref && r != 0) ctx.splits.unsent(split, ref);
    if (!gbk.empty()) why = orv::desk::from_gbk(gbk);
    return r;
  };
  return s;
}

// Gives nullopt for no quote or a failed copy. Both limits are taken from one local copy, not read
// one by one from the live record.
std::optional<PriceLimits> quote_limits(const DeskContext& ctx, const orv::desk::QuoteRecord* quote) {
  if (!quote) return std::nullopt;
  orv::desk::QuoteRecord copy{};
  if (!ctx.md.copy_quote(quote, copy)) return std::nullopt;
  return PriceLimits{copy.LowerLimitPrice, copy.UpperLimitPrice};
}

// Gathers the inputs for a suggested opening quantity. The fee ratio is the sum of the investor's
// rate and the stamp and transfer rates: 0.0003 + 0.0005 + 0.00001 would give 0.00081. A table
// without a matching row adds nothing.
OpenSuggestInput open_suggest_input(DeskContext& ctx, const ::CKIRVQvexJQSecurityField& sec, bool buy,
                                    double price) {
  OpenSuggestInput in;
  if (ctx.state) in.funds = ctx.state->copy_trading_account().UsefulMoney;
  in.reserve = ctx.config.ylzj;
  in.reserve_by_ratio = ctx.config.ylzjfs;
  in.price = price;
  in.multiple = sec.UnderlyingMultiple;
  in.unit = buy ? sec.BuyTradingUnit : sec.SellTradingUnit;
  const char business = buy ? 'A' : 'C';
  for (const auto& f : ctx.investor_fees.snapshot())
    if (f.ExchangeID == sec.ExchangeID && f.SecurityType == sec.SecurityType && f.BusinessClass == business &&
        f.BrokerageType == '0') {
      in.fee_ratio += f.RatioByAmt;
      // Stops at the first match, so a second row for the same key is not added on top.
      break;
    }
  for (const auto& f : ctx.trading_fees.snapshot())
    if (f.ExchangeID == sec.ExchangeID && f.SecurityType == sec.SecurityType && f.BusinessClass == business) {
      in.fee_ratio += f.StampTaxRatioByAmt + f.TransferRatioByPar;
      break;
    }
  // The quantity follows the side, while the amount below is passed unchanged for buys and sells.
  in.fixed_quantity = buy ? ctx.config.mrgdsl : ctx.config.mcgdsl;
  in.fixed_amount = ctx.config.mrgdje;
  return in;
}

// Account and password are captured by value, so the caller's strings may go away before the login
// runs.
LoginPorts desk_login_ports(DeskContext& ctx, const std::string& account, const std::string& password,
                            std::function<void(const std::string&)> status, std::function<void()> pause) {
  LoginPorts p;
  p.td_connected = [&ctx] { return ctx.state && ctx.state->m_bConnected.load() != 0; };
  p.td_login = [&ctx, account, password] {
    // Reset before the request, so that polling login_state() cannot pick up the result of an
    // earlier attempt.
    ctx.login_state = 0;
    return orv::desk::TdLogin(ctx, account, password);
  };
  p.md_connected = [&ctx] { return ctx.md.m_connected.load() != 0; };
  p.md_login = [&ctx, account, password] { ctx.md.login(account, password); };
  p.login_state = [&ctx] { return ctx.login_state.load(); };
  p.logged_in = [&ctx] { return ctx.requests.logged_in(); };
  p.last_message = [&ctx] { return orv::desk::from_gbk(ctx.last_message()); };
  p.status = std::move(status);
  p.pause = std::move(pause);
  // A steady clock, so waits measured with it are not disturbed by changes to the system time.
  p.now = [] { return std::chrono::steady_clock::now(); };
  return p;
}

// Runs the test program, then switches to the fronts found in the address file. Returns how many
// were changed, 0 to 2; an empty or unchanged front is skipped and its connection left alone.
int desk_network_test(DeskContext& ctx, const orv::desk::ProcessRunner& run) {
  run(ctx.path(".\\qjMDTDtestMFC"), {});
  // Read after run(), so that addresses the program has written by then are seen.
  std::optional<FrontChoice> fronts = network_test_fronts(ctx.config.address_ini);
  if (!fronts || !ctx.state) return 0;
  int changed = 0;
  if (!fronts->td.empty() && fronts->td != ctx.state->m_strTdFront) {
    orv::desk::write_setting(ctx.config.config_ini, orv::desk::desk_setting("TD"), fronts->td);
    ctx.config.TD = fronts->td;
    ctx.state->m_strTdFront = fronts->td;
    // Cleared before the new API is created; clearing it afterwards could wipe out a connection
    // the new API had already reported.
    ctx.state->m_bConnected = 0;
    orv::desk::TdCreateApi(ctx);
    ++changed;
  }
  if (!fronts->md.empty() && fronts->md != ctx.state->m_strMdFront) {
    orv::desk::write_setting(ctx.config.config_ini, orv::desk::desk_setting("MD"), fronts->md);
    ctx.config.MD = fronts->md;
    ctx.state->m_strMdFront = fronts->md;
    ctx.md.m_connected = 0;
    ctx.md.create_api();
    ++changed;
  }
  return changed;
}

// Wraps run_and_wait_for() with a fixed time limit. On a timeout the optional on_timeout is called
// in the caller's thread with the program's name, and kTimedOut is still returned, so the caller
// can tell it from an exit code.
orv::desk::ProcessRunner bounded_runner(std::chrono::milliseconds limit,
                                        std::function<void(const std::string& program)> on_timeout) {
  return [limit, on_timeout](const std::string& program, const std::vector<std::string>& args) {
    int rc = orv::process::run_and_wait_for(program, args, limit);
    if (rc == orv::process::kTimedOut && on_timeout) on_timeout(program);
    return rc;
  };
}

}  // namespace desk
