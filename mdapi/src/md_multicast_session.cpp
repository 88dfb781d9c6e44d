/*
 * Filters multicast market data down to the subscribed securities and writes it as packages into
 * one flow, which also carries the answers to requests. Datagrams enter at on_data on the
 * session's reactor thread and pass the key lookup and the backlog limit; requests are answered on
 * the caller's thread. Both sides share the writer, the key buffer and the set, so both work under
 * m_lock. Connection changes and join problems bypass the flow and go to the callback reactor as
 * events.
 */
#include "md_multicast_session.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "error_message_table.h"
#include "kirv_clock.h"
#include "library_errors.h"
#include "md_copy.h"
#include "md_log.h"
#include "md_packages.h"
#include "qvex_text.h"

namespace KIRVJQAPI {

using KirvBase::MutexGuard;

namespace {
constexpr int kFirstSegment = 10'485'760;
constexpr int kLaterSegment = 20'971'520;
}  // namespace

const char* ok_message() { return GetErrorMessage(*GetErrorMessageTable(), 0, '0'); }

MDMulticastSession::MDMulticastSession(KirvBase::Handler* api, const char* group_host, int port,
                                       const char* interface_ip, const char* source_ip,
                                       KirvBase::Reactor* callback_reactor, MulticastTiming timing,
                                       std::uint64_t unread_limit)
    : m_api(api),
      m_set(std::int32_t(12), 40960, 64, 1024, 1, nullptr),
      m_reactor(nullptr, 150),
      m_flow(KirvBase::kQvexMulticastFlow, kFirstSegment, kLaterSegment, nullptr, nullptr, 0, true, nullptr),
      m_writer(&m_flow, false),
      m_backlog(unread_limit),
      m_callback_reactor(callback_reactor),
      m_receiver(std::make_unique<KirvBase::UMulticastRecvHandler>(&m_reactor, this, timing.silence_limit_us,
                                                                   std::move(timing.adapters), timing.period_us)),
      m_drop_log_interval_us(timing.drop_log_interval_us) {
  m_receiver->set_group(group_host, port, source_ip, interface_ip);
}

MDMulticastSession::~MDMulticastSession() {
  m_receiver.reset();
  if (m_started) {
    m_reactor.stop();
    // Once the reactor thread has ended nothing here adds to the drop counts, so they are read
    // below without the lock.
    m_reactor.join();
    // The last word on the drops, whose lines are spaced out: the feed may
    // have stopped, or the object gone, before the next one was due.
    md_log("multicast: at release, %llu record(s) passed on, %llu dropped in all (%llu since the last line)",
           static_cast<unsigned long long>(m_accepted.load()), static_cast<unsigned long long>(m_dropped.load()),
           static_cast<unsigned long long>(m_unreported_drops));
  }
}

void MDMulticastSession::ChangeGroup(const char* group_host, int port, const char* interface_ip,
                                     const char* source_ip) {
  // The join reads them on the reactor's thread: they change there.
  struct Change : KirvBase::Handler {
    std::function<void()> run;
    int handle_event(const int&, void*) override {
      run();
      return 0;
    }
  } change;
  // The lambda refers to this function's parameters and the handler lies on its stack, so call
  // must not return before the reactor has run it.
  change.run = [&] { m_receiver->set_group(group_host, port, source_ip, interface_ip); };
  m_reactor.call(KirvBase::EVENT_USER_BASE, nullptr, &change);
}

bool MDMulticastSession::Start() {
  if (!m_started) m_started = m_reactor.start();
  m_receiver->start();
  return true;
}

// Puts the record first and a QvexRspInfoField with error 0 after it, in one package. The caller
// holds m_lock, since the writer is shared with the reactor thread.
void MDMulticastSession::write_answer(std::uint16_t package_tid, std::uint16_t record_tid, const void* record,
                                      std::uint16_t size) {
  QvexRspInfoField info{};
  info.ErrorID = 0;
  KirvBase::copy_text(info.ErrorMsg, ok_message());
  KirvBase::QvexNodeWriter* root = m_writer.begin_package(package_tid);
  std::memcpy(root->add_node(record_tid, size), record, size);
  std::memcpy(root->add_node(QvexRspInfoField::kTid, sizeof info), &info, sizeof info);
  m_writer.end_package();
  count_written();
}

void MDMulticastSession::count_written() {
  // The size is that of the last package written, so this must follow each end_package under the
  // same lock, or the backlog miscounts.
  const KirvBase::QvexPackage::Header* header = m_writer.last_header();
  m_backlog.received(sizeof *header + header->body_length);
}

// An early return leaves m_unreported_drops standing for the next line. With an interval of
// 10,000,000 us, the first drop logs 1, 500 more within the interval log nothing, and a drop
// exactly 10,000,000 us after the first logs 501, 502 in all.
void MDMulticastSession::report_drops(bool caught_up) {
  const std::uint64_t now = KirvBase::now_us();
  // A clock that went back lets a line through.
  if (m_drops_reported && now >= m_last_drop_report_us && now - m_last_drop_report_us < m_drop_log_interval_us)
    return;
  const auto unreported = static_cast<unsigned long long>(m_unreported_drops);
  const auto total = static_cast<unsigned long long>(m_dropped.load(std::memory_order_relaxed));
  if (caught_up) {
    md_log("multicast: %llu records dropped (%llu in all); the callbacks have caught up", unreported, total);
  } else {
    md_log("multicast: %llu records dropped (%llu in all): the callbacks are %llu bytes behind, the limit is %llu",
           unreported, total, static_cast<unsigned long long>(m_backlog.unread()),
           static_cast<unsigned long long>(m_backlog.limit()));
  }
  m_unreported_drops = 0;
  m_drops_reported = true;
  m_last_drop_report_us = now;
}

int MDMulticastSession::ReqUserLogin(const CKIRVQvexJQReqUserLoginField* req, int request_id) {
  // Refused until the group is joined. After that the answer echoes the request's texts; a null
  // request leaves them empty and only the request id is filled in.
  if (!m_joined.load()) return -1;
  QvexRspUserLoginField answer{};
  if (req != nullptr) {
    jq_copy_text(answer.LogInAccount, sizeof answer.LogInAccount, req->LogInAccount, sizeof req->LogInAccount);
    answer.LogInAccountType = req->LogInAccountType;
    jq_copy_text(answer.DepartmentID, sizeof answer.DepartmentID, req->DepartmentID, sizeof req->DepartmentID);
  }
  answer.RequestID = request_id;
  MutexGuard guard(&m_lock);
  write_answer(pkg::kRspUserLogin, QvexRspUserLoginField::kTid, &answer, sizeof answer);
  return 0;
}

int MDMulticastSession::ReqUserLogout(const CKIRVQvexJQUserLogoutField* req, int request_id) {
  if (!m_joined.load()) return -1;
  QvexUserLogoutField answer{};
  if (req != nullptr) jq_copy_text(answer.UserID, sizeof answer.UserID, req->UserID, sizeof req->UserID);
  answer.RequestID = request_id;
  MutexGuard guard(&m_lock);
  write_answer(pkg::kRspUserLogout, QvexUserLogoutField::kTid, &answer, sizeof answer);
  // Under the same lock as the answer, so no market-data record can follow the logout answer in
  // the flow until something is subscribed again.
  m_set.clear();
  return 0;
}

// "<exchange>_<code>" in the zeroed key buffer, built by hand: this runs up
// to twice for every datagram.
void MDMulticastSession::key_for(char exchange, const char* security, std::size_t length) {
  // Clears what a longer key left behind. Two characters of prefix, at most 61 of the code and the
  // closing NUL make 64. Exchange '1' with 600000 gives 1_600000.
  std::memset(m_key, 0, sizeof m_key);
  m_key[0] = exchange;
  m_key[1] = '_';
  std::memcpy(m_key + 2, security, std::min(length, sizeof m_key - 3));
}

// Exchange '0' or 0 means all of exchanges '1' and '2', and ids is ignored. The wildcard is a key
// like the others: removing 1_600000 while 1_00000000 stands does not stop that security, and
// removing 1_00000000 leaves single codes subscribed.
void MDMulticastSession::change_keys(char* ids[], int count, char exchange, bool add) {
  auto apply = [&] {
    if (add) {
      m_set.insert(reinterpret_cast<KirvBase::Map::Key>(m_key), nullptr);
    } else {
      m_set.remove(m_key);
    }
  };
  if (exchange == '0' || exchange == 0) {
    for (char e : {'1', '2'}) {
      key_for(e, kEverySecurity, 8);
      apply();
    }
    return;
  }
  for (int i = 0; i < count && ids != nullptr; ++i) {
    const char* id = ids[i];
    if (id == nullptr || id[0] == 0) id = kEverySecurity;
    key_for(exchange, id, ::strnlen(id, 61));
    apply();
  }
}

int MDMulticastSession::SubscribeMarketData(char* ids[], int count, char exchange) {
  const QvexSpecificSecurityField empty{};
  MutexGuard guard(&m_lock);
  // Written before the keys change, under one lock with them, so the answer precedes the first
  // record they let through. There is one answer per call, whatever the count.
  write_answer(pkg::kRspSubMarketData, QvexSpecificSecurityField::kTid, &empty, sizeof empty);
  change_keys(ids, count, exchange, true);
  return 0;
}

int MDMulticastSession::UnSubscribeMarketData(char* ids[], int count, char exchange) {
  const QvexSpecificSecurityField empty{};
  MutexGuard guard(&m_lock);
  write_answer(pkg::kRspUnSubMarketData, QvexSpecificSecurityField::kTid, &empty, sizeof empty);
  change_keys(ids, count, exchange, false);
  return 0;
}

int MDMulticastSession::subscription_count() {
  MutexGuard guard(&m_lock);
  return m_set.count();
}

void MDMulticastSession::FilterMarketData(const char* record) {
  const char exchange = record[offsetof(QvexMarketDataField, ExchangeID)];
  const char* security = record + offsetof(QvexMarketDataField, SecurityID);
  const std::size_t length = ::strnlen(security, sizeof(QvexMarketDataField::SecurityID));
  MutexGuard guard(&m_lock);
  key_for(exchange, security, length);
  // The exact code is tried first, then the whole exchange. The backlog is looked at only after a
  // match, so unsubscribed records are not counted as dropped.
  if (m_set.find(m_key) == nullptr) {
    key_for(exchange, kEverySecurity, 8);
    if (m_set.find(m_key) == nullptr) return;
  }
  if (m_backlog.full()) {
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    ++m_unreported_drops;
    report_drops(false);
    return;
  }
  if (m_unreported_drops != 0) report_drops(true);
  KirvBase::QvexNodeWriter* root = m_writer.begin_package(pkg::kRtnMarketData);
  std::memcpy(root->add_node(QvexMarketDataField::kTid, sizeof(QvexMarketDataField)), record, sizeof(QvexMarketDataField));
  m_writer.end_package();
  count_written();
  m_accepted.fetch_add(1, std::memory_order_relaxed);
}

void MDMulticastSession::on_data(int length, const char* data) {
  std::uint16_t tid = 0;
  // The length is tested first because a shorter datagram may not hold a TID. The minimum of 410
  // is 2 bytes of TID plus the 408 of the record; heartbeats fall below it and count as ignored.
  if (length >= kDatagramMinLength) std::memcpy(&tid, data, sizeof tid);
  if (length < kDatagramMinLength || tid != kDatagramTid) {
    m_ignored.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  FilterMarketData(data + 2);
}

void MDMulticastSession::on_connected() {
  // Set before the event is posted, so a login made from the connected callback is not refused.
  m_joined.store(true);
  m_callback_reactor->post_event(kEventFrontConnected, nullptr, nullptr, m_api);
}

void MDMulticastSession::on_join_problem(KirvBase::JoinProblem problem, const std::string& /*line*/) {
  using KirvBase::JoinProblem;
  // A problem of value 3 gives bit 8, for instance. Bits are not cleared again, so a problem that
  // goes away and returns is not posted twice.
  const unsigned bit = 1u << static_cast<unsigned>(problem);
  if ((m_problems_reported & bit) != 0) return;
  m_problems_reported |= bit;
  const LibraryError* error = nullptr;
  switch (problem) {
    case JoinProblem::kSocketRefused: error = &kErrorSocketRefused; break;
    case JoinProblem::kInterfaceNotUsable: error = &kErrorInterfaceNotUsable; break;
    case JoinProblem::kNoInterface: error = &kErrorNoInterface; break;
    case JoinProblem::kBindFailed: error = &kErrorBindFailed; break;
    case JoinProblem::kMembershipRefused: error = &kErrorMembershipRefused; break;
    case JoinProblem::kBadSource: error = &kErrorBadSource; break;
    case JoinProblem::kSilent: error = &kErrorSilent; break;
    case JoinProblem::kFilteredOut: error = &kErrorFilteredOut; break;
  }
  if (error != nullptr) {
    m_callback_reactor->post_event(kEventReportError, const_cast<LibraryError*>(error), nullptr, m_api);
  }
}

void MDMulticastSession::on_disconnected(const int& reason) {
  // Logins and logouts are refused from here on, but the subscriptions stay in the set and apply
  // again after the next join. The reason travels as the pointer's value, so there is nothing to
  // free.
  m_joined.store(false);
  m_callback_reactor->post_event(kEventFrontDisconnected, reinterpret_cast<void*>(std::intptr_t(reason)), nullptr,
                                 m_api);
}

}  // namespace KIRVJQAPI
