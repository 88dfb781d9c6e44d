// JQTradeSpi: refused orders, exercises, combination orders and cancels, with
// the comma-separated lines they give while a batch file runs.
#include "trader_spi.h"

#include "desk_context.h"
#include "desk_util.h"
#include "split_answers.h"
#include "trader_spi_answers.h"

namespace orv::desk {

using spi::error_text;
using spi::is_error;

// The text is stored before the post, since the message itself carries only two numbers. A batch
// run skips the post but still gets the line in the log.
void JQTradeSpi::input_refused(const std::string& line) {
  m_ctx.set_last_message(line);
  if (!batch_running()) post(WM_SHOW_STATUS, 1, 0);
  log(line);
}

// Takes the comma-separated or short text the caller formed, then builds its own bracketed line
// for the log, which is also what stays as the last message on return. The security pointer is
// used only until the method returns, so callers may pass the text of a temporary.
void JQTradeSpi::action_refused(const CKIRVQvexJQRspInfoField* info, const std::string& formed, const char* security) {
  m_ctx.set_last_message(formed);
  if (!batch_running()) post(WM_SHOW_STATUS, 2, 0);
  std::string line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), security, error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
}

void JQTradeSpi::OnRspInputOrder(CKIRVQvexJQInputOrderField* o, CKIRVQvexJQRspInfoField* info, int) {
  if (!o) return;
  // A child of a split order: once one is refused, the status pane tells
  // the whole order (how many went out, were refused and why, were taken),
  // and each later answer brings it up to date.
  const bool refused = is_error(info);
  // Called for taken and refused children alike, because the summary counts both; an empty text
  // stands for a taken one. Moving this below the refusal test would leave the taken children
  // uncounted.
  const std::optional<SplitSummary> split = m_ctx.splits.answered(o->OrderRef, refused ? error_text(info) : "");
  // Dereferences split without a test, so each call must first check that it holds a summary.
  auto tell_split = [&] {
    m_ctx.set_last_message(
        strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), split->code.c_str(), split_summary_text(*split).c_str()));
    post(WM_SHOW_STATUS, 1, 0);
  };
  // A taken order that brings no split summary ends here with neither a message nor a log line.
  if (!refused) {
    if (split && !batch_running()) tell_split();
    return;
  }
  std::string line;
  if (batch_running()) {
    // The fixed 0 and # near the end mark an order; a refused cancel prints 1 and the OrderSysID
    // instead. With a LimitPrice of 0.1234 and a volume of 5 the tail reads 0.1234,5,0,#, followed
    // by the error text.
    line = strf("%s,%d,%s,%s,%s,%s,%s,%c,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), o->IInfo,
                field(o->InvestorID).c_str(), field(o->ExchangeID).c_str(), field(o->SecurityID).c_str(),
                field(o->Direction).c_str(), field(o->CombOffsetFlag[0]).c_str(),
                order_type_code(o->OrderPriceType, o->TimeCondition, o->VolumeCondition), o->LimitPrice,
                o->VolumeTotalOriginal, error_text(info).c_str());
  } else {
    line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), field(o->SecurityID).c_str(), error_text(info).c_str());
  }
  input_refused(line);
  // Must follow input_refused, which stores this child's own text as the last message. The summary
  // then replaces it, while the child's refusal remains in the log.
  if (split && !batch_running()) tell_split();
}

void JQTradeSpi::OnRspInputExercise(CKIRVQvexJQInputExerciseField* e, CKIRVQvexJQRspInfoField* info, int) {
  // An error without its record is dropped too, as both forms of the line need the record's
  // fields.
  if (!is_error(info) || !e) return;
  std::string line;
  // The fixed A takes the direction field, matching the Direction that OnRtnExercise gives its
  // records. An exercise has no order type or price, so these print as 0 and 0.0000.
  if (batch_running())
    line = strf("%s,%d,%s,%s,%s,A,%s,0,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), e->IInfo,
                field(e->InvestorID).c_str(), field(e->ExchangeID).c_str(), field(e->SecurityID).c_str(),
                field(e->ExerciseType).c_str(), 0.0, e->Volume, error_text(info).c_str());
  else
    line = strf("%s %s[%s]\r\n", m_ctx.stamp().c_str(), field(e->SecurityID).c_str(), error_text(info).c_str());
  input_refused(line);
}

void JQTradeSpi::OnRspInputCombOrder(CKIRVQvexJQInputCombOrderField* c, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !c) return;
  std::string line;
  // Here B takes the direction field, the strategy stands for the order type and ExchangeCombID
  // for the price, the same substitutions wt_line makes for combination records.
  if (batch_running())
    line = strf("%s,%d,%s,%s,%s,B,%s,%s,%s,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), c->IInfo,
                field(c->InvestorID).c_str(), field(c->ExchangeID).c_str(), field(c->SecurityID).c_str(),
                field(c->CombDirection).c_str(), field(c->CombinationStrategy).c_str(),
                field(c->ExchangeCombID).c_str(), c->Volume, error_text(info).c_str());
  else
    line = strf("%s %s[%s]\r\n", m_ctx.stamp().c_str(), field(c->SecurityID).c_str(), error_text(info).c_str());
  input_refused(line);
}

void JQTradeSpi::OnRspInputOrderAction(CKIRVQvexJQInputOrderActionField* a, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !a) return;
  // This short text is what the status post refers to; the fuller line built below replaces it as
  // the last message once it has been logged.
  m_ctx.set_last_message(strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
  if (!batch_running()) post(WM_SHOW_STATUS, 2, 0);
  std::string line;
  // The empty fields are order details this line leaves out. The 1 and the OrderSysID then tell
  // which order the cancel was for.
  if (batch_running())
    line = strf("%s,%d,%s,%s,%s,,,,,1,%s,%s \r\n", m_ctx.stamp().c_str(), a->IInfo, field(a->InvestorID).c_str(),
                field(a->ExchangeID).c_str(), field(a->SecurityID).c_str(), field(a->OrderSysID).c_str(),
                error_text(info).c_str());
  else
    line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), field(a->SecurityID).c_str(), error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
}

void JQTradeSpi::OnRspInputExerciseAction(CKIRVQvexJQInputExerciseActionField* a, CKIRVQvexJQRspInfoField* info,
                                          int) {
  if (!is_error(info) || !a) return;
  std::string formed;
  if (batch_running()) {
    formed = strf("%s,%d,%s,%s,%s,A,%s,0,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), a->IInfo,
                  field(a->InvestorID).c_str(), field(a->ExchangeID).c_str(), field(a->SecurityID).c_str(),
                  field(a->ExerciseActionFlag).c_str(), 0.0, 0, error_text(info).c_str());
    // action_refused logs only the short bracketed line, so the comma-separated one is written to
    // the error log here. The state pointer can be null and is tested first.
    if (m_ctx.state) m_ctx.state->write_error_log(formed);
  } else {
    formed = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  }
  // The temporary string behind c_str() lives until this full call ends, which is as long as
  // action_refused needs it.
  action_refused(info, formed, field(a->SecurityID).c_str());
}

void JQTradeSpi::OnRspInputCombOrderAction(CKIRVQvexJQInputCombOrderActionField* a, CKIRVQvexJQRspInfoField* info,
                                           int) {
  if (!is_error(info) || !a) return;
  std::string formed;
  // CombOrderActionFlag stands where a refused combination order prints its direction; price and
  // volume are constant zeros.
  if (batch_running())
    formed = strf("%s,%d,%s,%s,%s,B,%s,0,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), a->IInfo,
                  field(a->InvestorID).c_str(), field(a->ExchangeID).c_str(), field(a->SecurityID).c_str(),
                  field(a->CombOrderActionFlag).c_str(), 0.0, 0, error_text(info).c_str());
  else
    formed = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  action_refused(info, formed, field(a->SecurityID).c_str());
}

}  // namespace orv::desk
