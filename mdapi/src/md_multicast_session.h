// Internal. The multicast mode's session: joins the group through a receive
// handler, keeps the subscription set, passes on the records of subscribed
// securities and writes every answer (made here: there is no front) and
// record as a package into its flow, which the API object reads.
//
// Datagram format: 2 bytes are a heartbeat; 410 bytes or more with the
// little-endian TID of QvexMarketDataField at offset 0 carry one 408-byte market-data record
// at offset 2; anything else is ignored. Keys of the set are "%c_%s" of
// exchange and code; the code "00000000" stands for every security of the
// exchange.
//
// Back-pressure: the datagrams' sender cannot be made to wait, so while the
// flow holds the unread-bytes limit (what the callback thread has not taken
// yet) a record that passed the filter is dropped instead. The drops are
// counted and logged: the first at once, then at most one line per
// MulticastTiming::drop_log_interval_us, each with the drops since the line
// before (a record accepted after drops reports them too), and the totals
// when the session ends (the object's Release). Answers are never dropped.
//
// Thread contract: the request operations and ChangeGroup run on caller
// threads (ChangeGroup hands the texts to the reactor thread); on_data,
// on_connected, on_disconnected and on_join_problem on the session's own
// reactor thread.
// Both sides use the set, the flow and the drop counts under the session's
// lock; the backlog's taking side is the callback thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "channelreactor.h"
#include "jq_common_records.h"
#include "kirv_sync.h"
#include "map.h"
#include "qvex_records.h"
#include "qvexflow.h"
#include "receivebacklog.h"
#include "umulticastsocket.h"

namespace KIRVJQAPI {

enum MdApiEvent : int {
  // TCP: arg a ConnectionNote*, owned by the event; multicast: none, and the
  // reason (intptr_t).
  kEventFrontConnected = 10010,
  kEventFrontDisconnected = 10011,
  kEventDeleteSession = 10014,
  // 10199, 10299, 10300 and 10301 come from the client layer's name-server
  // session (dovr_api_session.h).
  kEventReportError = 10302,  // arg: a LibraryError constant (library_errors.h)
  kEventEndNameServer = 10303,  // Release ends a lookup under way
  kEventStartFront = 10304,     // a front registered after an Init that had none usable
};

// The join tick, the silence limit and the adapter list: fixed in the
// product, shortened and injected by tests.
struct MulticastTiming {
  int silence_limit_us = 6'000'000;
  int period_us = KirvBase::kMulticastTimerPeriodUs;
  // The least time between two log lines about dropped records.
  std::uint64_t drop_log_interval_us = 10'000'000;
  KirvBase::AdapterSource adapters = KirvBase::ethernet_adapters();
};

inline constexpr const char* kEverySecurity = "00000000";
inline constexpr std::uint16_t kDatagramTid = QvexMarketDataField::kTid;
inline constexpr int kDatagramMinLength = 410;

class MDMulticastSession : public KirvBase::UMulticastCallBack {
 public:
  // unread_limit: see above; 0 for none.
  MDMulticastSession(KirvBase::Handler* api, const char* group_host, int port, const char* interface_ip,
                     const char* source_ip, KirvBase::Reactor* callback_reactor, MulticastTiming timing = {},
                     std::uint64_t unread_limit = KirvBase::ReceiveBacklog::kNoLimit);
  ~MDMulticastSession() override;

  // Starts the session's reactor; the first join follows one tick later.
  bool Start();
  // Any thread: the group, interface and source of the next join (one that
  // stands is kept until it is left).
  void ChangeGroup(const char* group_host, int port, const char* interface_ip, const char* source_ip);
  KirvBase::QvexFlow* flow() { return &m_flow; }
  KirvBase::ReceiveBacklog& backlog() { return m_backlog; }

  int ReqUserLogin(const CKIRVQvexJQReqUserLoginField* req, int request_id);
  int ReqUserLogout(const CKIRVQvexJQUserLogoutField* req, int request_id);
  int SubscribeMarketData(char* ids[], int count, char exchange);
  int UnSubscribeMarketData(char* ids[], int count, char exchange);
  // record: the 408 bytes of a datagram's record (any alignment).
  void FilterMarketData(const char* record);

  void on_data(int length, const char* data) override;
  void on_connected() override;
  void on_disconnected(const int& reason) override;
  // Reaches the caller as OnRspError, once per kind of problem (the log line
  // names group, interface and cause each time it differs).
  void on_join_problem(KirvBase::JoinProblem problem, const std::string& line) override;

  bool joined() const { return m_joined.load(); }
  int subscription_count();
  // Records passed on, and datagrams ignored for their length or TID.
  std::uint64_t accepted() const { return m_accepted.load(std::memory_order_relaxed); }
  std::uint64_t ignored() const { return m_ignored.load(std::memory_order_relaxed); }
  // Records dropped because the callbacks were behind, in all.
  std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
  KirvBase::UMulticastRecvHandler& receiver() { return *m_receiver; }

 private:
  void write_answer(std::uint16_t package_tid, std::uint16_t record_tid, const void* record, std::uint16_t size);
  void change_keys(char* ids[], int count, char exchange, bool add);
  // length: the code's characters, no NUL among them (a strnlen).
  void key_for(char exchange, const char* security, std::size_t length);
  // REQUIRES: m_lock held (so is the next).
  void count_written();
  // Logs the drops not yet reported unless a line went out less than the
  // interval ago.
  void report_drops(bool caught_up);

  std::atomic<bool> m_joined{false};
  unsigned m_problems_reported = 0;  // bit per JoinProblem; reactor thread
  char m_key[64] = {};
  KirvBase::Handler* m_api;
  KirvBase::Map m_set;
  KirvBase::ChannelReactor m_reactor;
  bool m_started = false;
  KirvBase::Mutex m_lock;
  KirvBase::QvexFlow m_flow;
  KirvBase::QvexFlowWriter m_writer;
  KirvBase::ReceiveBacklog m_backlog;
  KirvBase::Reactor* m_callback_reactor;
  std::unique_ptr<KirvBase::UMulticastRecvHandler> m_receiver;
  std::atomic<std::uint64_t> m_accepted{0};
  std::atomic<std::uint64_t> m_ignored{0};
  std::atomic<std::uint64_t> m_dropped{0};
  const std::uint64_t m_drop_log_interval_us;
  std::uint64_t m_unreported_drops = 0;
  bool m_drops_reported = false;
  std::uint64_t m_last_drop_report_us = 0;
};

// The text of error id 0 in language '0' from the shared error table, which
// every answer made in this library carries.
const char* ok_message();

}  // namespace KIRVJQAPI
