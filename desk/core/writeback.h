// Public. The write-back files of batch mode: one comma-separated line per
// order, trade, funds change, position, combination position and contract,
// appended (CR LF, GBK) to files outside programs read.
//
// The line formatters are pure; the writers are loops run on worker threads
// (see desk_workers.h). Every writer drains its queue completely before it
// ends, so no record queued before the close is lost.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "desk_records.h"
#include "text_file.h"

namespace orv::desk {

class DeskContext;

enum class WriteBack { Orders, Trades, Funds, Positions, CombPositions, Contracts };

// The status code of an order line (field 14) and its text (field 15 before
// the status message).
char order_status_code(const CKIRVQvexJQOrderField& o);
std::string order_status_text(const CKIRVQvexJQOrderField& o);
// The text of a status code of field 14 for a record of this Direction ('A'
// exercises and 'B' combination orders have their own); "" for none.
std::string status_code_text(char direction, char code);

std::string wt_line(const CKIRVQvexJQOrderField& o, bool with_traded);
std::string cj_line(const TradeRecord& t, int iinfo);
std::string zj_line(const CKIRVQvexJQTradingAccountField& a, const std::string& user_id, const std::string& hms);
// security: the contract of the position, when known.
std::string gp_line(const CKIRVQvexJQPositionField& p, const std::optional<CKIRVQvexJQSecurityField>& security,
                    const std::string& user_id, const std::string& hms);
std::string zhgp_line(const CKIRVQvexJQCombPosDetailField& c, const std::string& user_id, const std::string& hms);
std::string hyxx_line(const CKIRVQvexJQSecurityField& s, const std::string& hms);

// Opens the writer's file by the opening rules (setting or default, date,
// ".LOG", and for orders and trades the fall-back to the working directory
// when the directory is missing). On failure queues the one log line and
// returns false.
bool open_write_back(DeskContext& ctx, WriteBack kind, AppendFile& file);

// The writer loops; each returns when running is 0, after a final drain.
void run_order_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running);
void run_trade_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running);
void run_funds_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running);
void run_position_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running);
void run_comb_position_writer(DeskContext& ctx, AppendFile& file, const std::atomic<int>& running);
// One pass over the contracts (copied under the contract lock, written
// outside it), then the file is closed.
void run_contract_writer(DeskContext& ctx, AppendFile& file);

}  // namespace orv::desk
