// Internal. The order send's and the login's ports over the desk core: what
// the view and the login dialog hand to send_order() and run_login().
//
// Thread contract: GUI thread. The ports read the core under its own locks
// (copies), and hold references to the context, which outlives them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desk_context.h"
#include "frame_logic.h"
#include "login_logic.h"
#include "order_send.h"
#include "updater_run.h"

namespace desk {

SendSettings send_settings(const orv::desk::DeskConfig& config);

// What the frame's timer reads of the desk core at each tick: the links'
// flags, the time, the trading day.
FrameInputs desk_frame_inputs(orv::desk::DeskContext& ctx);

// The shareholder rows are copied now; the contracts are read, and the
// children built and sent by the desk core's TraderRequests, as the send goes.
// `seen`: the panel as the trader sees it, which every child must name.
// `split`: the desk's split (SplitAnswers::open) each child that goes out
// is entered in before its request, so that its answer finds it.
SendContext desk_send_context(orv::desk::DeskContext& ctx, std::function<bool(const ConfirmRequest&)> confirm,
                              orv::desk::PanelSight seen, int split = 0);

// The day's limits of a panel's quote record (read under the quote lock).
std::optional<PriceLimits> quote_limits(const orv::desk::DeskContext& ctx, const orv::desk::QuoteRecord* quote);

// The opening suggestion's inputs for a contract: funds, reserve, unit,
// multiplier, the fee ratio a + b + c of the fee lists ('A' buy, 'C' sell),
// and the fixed quantity and amount of the side.
OpenSuggestInput open_suggest_input(orv::desk::DeskContext& ctx, const ::CKIRVQvexJQSecurityField& contract,
                                    bool buy, double price);

// TdLogin / MdLogin with the typed account and password; status: the status
// line; pause: one 15 ms poll that keeps the dialog painting.
LoginPorts desk_login_ports(orv::desk::DeskContext& ctx, const std::string& account, const std::string& password,
                            std::function<void(const std::string&)> status, std::function<void()> pause);

// The runner for the programs the desk waits for (the updater before the
// login, the speed test of the network button): at most `limit`, after which
// the program is ended and `on_timeout` gets its path (to say what timed out).
orv::desk::ProcessRunner bounded_runner(std::chrono::milliseconds limit,
                                        std::function<void(const std::string& program)> on_timeout);

// The network button's work after the speed-test tool (run through `run`,
// ".\\qjMDTDtestMFC"): the fronts of the account type in address.ini; each
// one that is set and differs from the one in use is written as [COMM] TD or
// MD into config.ini and its API object is made again. An unknown account
// type or an empty address changes nothing. The number of fronts changed.
int desk_network_test(orv::desk::DeskContext& ctx, const orv::desk::ProcessRunner& run);

}  // namespace desk
