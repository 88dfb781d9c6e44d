#include "trader_api_impl.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "api_common.h"
#include "business_unit.h"
#include "library_errors.h"
#include "qry_api_session.h"
#include "request_result.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {
constexpr const char kApiVersion[] = "1.3.3_20220908.17:00:00";
constexpr std::size_t kFlowPathCapacity = 256;
// A flow count above it leaves no room for the sequence numbers that would
// follow it (they are counted in int): kErrorFlowCountOutOfRange.
constexpr int kMaxFlowCount = INT_MAX / 2;

// A flow handed to the user I/O thread to be let go of, with the reader
// that stood in it (kEventRetireFlow).
struct RetiredFlow {
  KirvBase::QvexFlow* flow;
  KirvBase::CachedFlow::Iterator* reader;
};
}  // namespace

CKIRVQvexJQTraderApi* CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(const char* flowPath, bool scramble) {
  return new (std::nothrow) CKIRVQvexJQTraderApiImpl(flowPath, scramble);
}

const char* CKIRVQvexJQTraderApi::GetApiVersion() { return kApiVersion; }

CKIRVQvexJQTraderApi::CKIRVQvexJQTraderApi() = default;
CKIRVQvexJQTraderApi::CKIRVQvexJQTraderApi(const CKIRVQvexJQTraderApi&) = default;
CKIRVQvexJQTraderApi::~CKIRVQvexJQTraderApi() = default;
CKIRVQvexJQTraderApi& CKIRVQvexJQTraderApi::operator=(const CKIRVQvexJQTraderApi&) { return *this; }

int RegisterDovrUserInfo(CKIRVQvexJQTraderApi* api, const char* logInAccount, char logInAccountType) {
  auto* impl = dynamic_cast<CKIRVQvexJQTraderApiImpl*>(api);
  if (impl == nullptr) return kRequestBadArgument;
  const QvexDovrUserInfoField info = DovrApiSession::user_info(logInAccount, logInAccountType);
  impl->RegisterDovrUserInfo(&info);
  return 0;
}

CKIRVQvexJQTraderApiImpl::CKIRVQvexJQTraderApiImpl(const char* flow_path, bool scramble)
    : m_scramble(scramble),
      m_unread_limit(env_limit(kUnreadLimitVariable, kDefaultUnreadLimit, kMinUnreadLimit, kMaxUnreadLimit, api_log)),
      m_probe_limits(FrontProbeLimits::from_environment(api_log)),
      m_login_answer_wait_us(login_answer_wait_us(api_log)),
      m_query_session(std::make_unique<NoQuerySession>()),
      m_error_table(GetErrorMessageTable()) {
  // '/' is the separator; '\' is accepted and turned into '/'. A path that is
  // missing, empty or would not fit with its separator gives "./".
  const std::size_t length = flow_path == nullptr ? 0 : std::strlen(flow_path);
  if (length == 0 || length >= kFlowPathCapacity - 1) {
    std::strcpy(m_flow_path, "./");
  } else {
    for (std::size_t i = 0; i < length; ++i) m_flow_path[i] = flow_path[i] == '\\' ? '/' : flow_path[i];
    if (m_flow_path[length - 1] != '/') m_flow_path[length] = '/';
  }
}

CKIRVQvexJQTraderApiImpl::~CKIRVQvexJQTraderApiImpl() {
  m_private.reader.reset();
  m_public.reader.reset();
  m_dialog_reader.reset();
  m_query_reader.reset();
}

KirvBase::Inform* CKIRVQvexJQTraderApiImpl::reader_inform() const {
  if (m_flow_ready) return m_flow_ready.get();
  return m_callback_reactor.get();
}

// ------------------------------------------------------------ registration

void CKIRVQvexJQTraderApiImpl::RegisterFront(const char* pszFrontAddress) { m_fronts.add(pszFrontAddress); }

void CKIRVQvexJQTraderApiImpl::RegisterNameServer(const char* pszNsAddress) { m_name_servers.add(pszNsAddress); }

void CKIRVQvexJQTraderApiImpl::RegisterSpi(CKIRVQvexJQTraderSpi* pSpi) { m_dispatch.set_spi(pSpi); }

// Any time: the next successful login answer takes them up (the callback
// thread reads them under the same lock).
void CKIRVQvexJQTraderApiImpl::SubscribePrivateFlow(ResumeType nResumeType) {
  const std::lock_guard<std::mutex> lock(m_subscribe_mutex);
  m_private.subscribed = true;
  m_private.resume = nResumeType;
}

void CKIRVQvexJQTraderApiImpl::SubscribePublicFlow(ResumeType nResumeType) {
  const std::lock_guard<std::mutex> lock(m_subscribe_mutex);
  m_public.subscribed = true;
  m_public.resume = nResumeType;
}

// Any time: the next login to a name server carries it.
void CKIRVQvexJQTraderApiImpl::RegisterDovrUserInfo(const QvexDovrUserInfoField* info) {
  if (info == nullptr) return;
  const std::lock_guard<std::mutex> lock(m_dovr_mutex);
  std::memcpy(&m_dovr_user_info, info, sizeof m_dovr_user_info);
  if (m_dovr_session) m_dovr_session->SetUserInfo(m_dovr_user_info);
}

void CKIRVQvexJQTraderApiImpl::register_name_server_answer(const char* payload, std::size_t length) {
  take_name_server_fronts(name_server_fronts(NameServerKind::kTrading, payload, length), false);
}

void CKIRVQvexJQTraderApiImpl::take_name_server_fronts(const std::vector<std::string>& fronts, bool probe) {
  m_fronts.take(choose_fronts(fronts, m_probe_limits, probe, api_log, m_lifecycle.releasing_flag()));
}

// ------------------------------------------------------------ lifecycle

void CKIRVQvexJQTraderApiImpl::connect_front() {
  FrontAddress front{};
  m_fronts.next(front);
  auto* session =
      new UserApiSession(this, m_user_reactor.get(), m_callback_reactor.get(), m_scramble, m_unread_limit);
  m_dialog_reader = std::make_unique<DialogReader>(session->response_flow(), reader_inform());
  // The answers and reports to a request come back through the callback
  // thread: it stays awake for them as the user I/O thread does.
  session->tcp().add_answer_reactor(m_callback_reactor.get());
  // The session moves over the fronts by itself; the query session follows
  // it at each login.
  session->rotate_over(&m_fronts, m_login_answer_wait_us);
  m_user_session.store(session);
  m_query_session->ReAddress(front.host, front.port + 1);
  session->Connect(front.host, front.port);
}

void CKIRVQvexJQTraderApiImpl::connect_name_server() {
  FrontAddress server{};
  if (!m_name_servers.next(server)) return;
  const std::lock_guard<std::mutex> lock(m_dovr_mutex);
  m_dovr_session = std::make_unique<DovrApiSession>(server.host, server.port, m_dovr_user_info,
                                                    NameServerKind::kTrading, m_callback_reactor.get(), this, api_log);
  m_dovr_session->Start();
}

void CKIRVQvexJQTraderApiImpl::end_name_server() {
  std::unique_ptr<DovrApiSession> ended;
  {
    const std::lock_guard<std::mutex> lock(m_dovr_mutex);
    ended = std::move(m_dovr_session);
  }
  // Its thread ends here, outside the lock a registration takes.
  ended.reset();
}

void CKIRVQvexJQTraderApiImpl::Init() {
  const auto init_lock = m_lifecycle.hold_init();
  if (m_initialised) {
    api_log("Init called twice; the second call does nothing");
    return;
  }
  if (const char* nothing = no_address_text(m_fronts, m_name_servers)) {
    // Nothing is started, so a later Init (with an address) still can be.
    api_log("%s", nothing);
    return;
  }
  m_initialised = true;
  m_query_reactor = std::make_unique<KirvBase::ChannelReactor>(nullptr, kBusyWindowUs);
  m_user_reactor = std::make_unique<KirvBase::ChannelReactor>(nullptr, kBusyWindowUs);
  m_callback_reactor = std::make_unique<KirvBase::ChannelReactor>(nullptr, kBusyWindowUs);
  if (can_wake(*m_callback_reactor)) {
    m_flow_ready = std::make_unique<FlowReady<CKIRVQvexJQTraderApiImpl>>(this, &CKIRVQvexJQTraderApiImpl::read_ready);
  }
  m_logged_in = false;
  {
    auto query = std::make_unique<QryApiSession>(this, m_query_reactor.get(), m_callback_reactor.get(), m_scramble,
                                                 &m_open_queries, m_unread_limit);
    m_query_reader = std::make_unique<KirvBase::CachedFlow::Iterator>(query->response_flow(), reader_inform(),
                                                                     nullptr);
    query->tcp().add_answer_reactor(m_callback_reactor.get());
    m_query_session = std::move(query);
  }
  // Both when both are registered: the fronts' first is connected at once,
  // and the fronts the name server names join the rotation after them.
  if (m_fronts.count() > 0) connect_front();
  if (m_name_servers.count() > 0) connect_name_server();
  m_callback_reactor->start();
  m_user_reactor->start();
  // The query session exists from here on, and its thread with it.
  m_query_reactor->start();
  if (m_flow_ready) {
    // Whatever arrived before it was added is read on its first turn.
    m_callback_reactor->add_ready_source(m_flow_ready.get());
  } else {
    m_callback_reactor->add_handler(this);
  }
  m_lifecycle.callback_thread_started();
}

int CKIRVQvexJQTraderApiImpl::Join() { return m_lifecycle.join(); }

void CKIRVQvexJQTraderApiImpl::Release() {
  m_lifecycle.release([this] { m_dispatch.set_spi(nullptr); }, [this] { release_now(); });
}

void CKIRVQvexJQTraderApiImpl::release_now() {
  if (m_callback_reactor) {
    if (m_flow_ready) {
      m_callback_reactor->remove_ready_source(m_flow_ready.get());
    } else {
      m_callback_reactor->remove_handler(this);
    }
    m_callback_reactor->stop();
    m_callback_reactor->join();
  }
  // A lookup in progress ends here, once the callback thread (which deletes
  // the session after its answer) has ended: the session never waits for
  // that thread, so this waits only for its own.
  end_name_server();
  m_dialog_reader.reset();
  m_query_reader.reset();
  m_query_session.reset();
  if (m_user_session.load() != nullptr) m_user_reactor->call(kEventDeleteUserSession, nullptr, this);
  for (auto* reactor : {m_query_reactor.get(), m_user_reactor.get()}) {
    if (reactor == nullptr) continue;
    reactor->stop();
    reactor->join();
  }
  m_query_reactor.reset();
  m_user_reactor.reset();
  m_callback_reactor.reset();
  delete this;
}

// ------------------------------------------------------------ events

int CKIRVQvexJQTraderApiImpl::handle_event(const int& code, void* arg) {
  if (code != kEventDeleteUserSession && code != kEventRetireFlow) m_lifecycle.note_callback_thread();
  switch (code) {
    case kEventDeleteUserSession:  // user I/O thread
      delete m_user_session.exchange(nullptr);
      return 0;
    case kEventRetireFlow: {  // user I/O thread
      const auto* retired = static_cast<const RetiredFlow*>(arg);
      if (UserApiSession* session = m_user_session.load()) session->retire_flow(retired->flow, retired->reader);
      return 0;
    }
    case kEventNameServerAnswer: {
      std::unique_ptr<std::vector<std::string>> fronts(static_cast<std::vector<std::string>*>(arg));
      if (m_lifecycle.releasing()) return 0;
      const int before = m_fronts.count();
      // Before the first connection its fronts are tried first: the object
      // starts with one that takes a connection.
      take_name_server_fronts(*fronts, m_user_session.load() == nullptr);
      if (m_lifecycle.releasing()) return 0;
      if (m_fronts.count() == before) {
        api_log("the name server's answer names no usable front");
        // Only the caller left without any front hears of it.
        if (m_user_session.load() != nullptr) return 0;
        if (CKIRVQvexJQTraderSpi* spi = m_dispatch.spi()) spi->OnFrontDisconnected(kReasonNoFrontFromNameServer);
      } else if (m_user_session.load() == nullptr) {
        connect_front();
      }
      return 0;
    }
    case kEventNameServerDone:
      if (!m_lifecycle.releasing()) end_name_server();
      return 0;
    case kEventNameServerUnreachable: {
      if (m_lifecycle.releasing() || !m_dovr_session) return 0;
      const int count = m_name_servers.count();
      if (++m_name_server_failures >= count) {
        // Each name server failed once more: a caller that has no front
        // besides them hears of it, once per round.
        m_name_server_failures = 0;
        CKIRVQvexJQTraderSpi* spi = m_dispatch.spi();
        if (spi != nullptr && m_user_session.load() == nullptr) spi->OnFrontDisconnected(kReasonNameServersUnreachable);
      }
      FrontAddress next{};
      if (count > 1 && m_name_servers.next(next)) m_dovr_session->ChangeAddress(next.host, next.port);
      return 0;
    }
    case kEventNameServerLost:
      return 0;
    case kEventQueriesLost:
      // Answers that came before the loss are dispatched first: a query
      // whose end is among them is closed by it, not by the loss.
      if (m_lifecycle.releasing()) return 0;
      while (read_query()) {
      }
      m_query_dispatch.lost(static_cast<std::uint64_t>(reinterpret_cast<std::intptr_t>(arg)));
      return 0;
    case kEventRequestsDropped: {
      std::unique_ptr<DroppedRequests> dropped(static_cast<DroppedRequests*>(arg));
      if (!m_lifecycle.releasing()) {
        m_dispatch.requests_dropped(dropped->request_ids.data(), dropped->request_ids.size());
      }
      return 0;
    }
    default:
      break;
  }
  if (code != kEventFrontConnected && code != kEventFrontDisconnected) return 0;
  std::unique_ptr<ConnectionNote> note(static_cast<ConnectionNote*>(arg));
  // Events still queued when Release stopped the callback thread are settled
  // without callbacks.
  UserApiSession* session = m_user_session.load();
  if (m_lifecycle.releasing() || session == nullptr || !m_dialog_reader) return 0;
  if (code == kEventFrontConnected) {
    session->announce(note->number);
    m_dialog_reader->began(*note);
    m_logged_in = false;
    if (CKIRVQvexJQTraderSpi* spi = m_dispatch.spi()) spi->OnFrontConnected();
    // What the connection brought before the caller heard of it.
    read_dialog();
    return 0;
  }
  // Every answer the connection received comes before its end.
  std::uint64_t bytes = 0;
  m_dialog_reader->ended([this](KirvBase::QvexNode* root) { m_dispatch.dialog(root, m_dialog_reader->flow()); },
                         bytes);
  session->backlog().taken(bytes);
  session->withdraw(note->number);
  m_query_session->Logout();
  m_logged_in = false;
  if (CKIRVQvexJQTraderSpi* spi = m_dispatch.spi()) spi->OnFrontDisconnected(note->reason);
  return 0;
}

// ------------------------------------------------------------ flows

bool CKIRVQvexJQTraderApiImpl::poll() {
  m_lifecycle.note_callback_thread();
  bool worked = read_dialog();
  worked = read_flow(m_public, false) || worked;
  worked = read_flow(m_private, true) || worked;
  worked = read_query() || worked;
  return worked;
}

bool CKIRVQvexJQTraderApiImpl::read_ready() {
  m_pass_full = false;
  poll();
  return m_pass_full;
}

bool CKIRVQvexJQTraderApiImpl::read_dialog() {
  if (!m_dialog_reader) return false;
  std::uint64_t bytes = 0;
  const int taken = m_dialog_reader->read(
      kPackagesPerPass, [this](KirvBase::QvexNode* root) { m_dispatch.dialog(root, m_dialog_reader->flow()); }, bytes);
  if (UserApiSession* session = m_user_session.load()) session->backlog().taken(bytes);
  if (taken == kPackagesPerPass) m_pass_full = true;
  return taken > 0;
}

bool CKIRVQvexJQTraderApiImpl::read_query() {
  if (!m_query_reader) return false;
  int taken = 0;
  std::uint64_t bytes = 0;
  for (; taken < kPackagesPerPass; ++taken) {
    KirvBase::QvexNode* root = KirvBase::next_package(*m_query_reader);
    if (root == nullptr) break;
    bytes += m_query_reader->item().length;
    m_query_dispatch.package(root);
  }
  if (KirvBase::ReceiveBacklog* backlog = m_query_session->backlog()) backlog->taken(bytes);
  if (taken == kPackagesPerPass) m_pass_full = true;
  return taken > 0;
}

bool CKIRVQvexJQTraderApiImpl::read_flow(ReturnFlow& rf, bool is_private) {
  KirvBase::CachedFlow::Iterator* reader = rf.reader.get();
  if (reader == nullptr) return false;
  int taken = 0;
  std::uint64_t bytes = 0;
  for (; taken < kPackagesPerPass; ++taken) {
    KirvBase::QvexNode* root = KirvBase::next_package(*reader);
    if (root == nullptr) break;
    bytes += reader->item().length;
    if (m_returns_closed) {
      // Logged out: nothing reaches the caller and the file keeps the last
      // package that did. Taken all the same, so that a front that goes on
      // sending cannot hold the connection; the next login asks again from
      // the last package dispatched.
      if (!rf.passed_over) {
        api_log("logged out: the %s flow's returns are held back until the next login",
                is_private ? "private" : "public");
      }
      rf.passed_over = true;
      continue;
    }
    if (is_private) {
      m_dispatch.private_flow(root);
    } else {
      m_dispatch.public_flow(root);
    }
    rf.dispatched = reader->sequence();
    // After the callback: a process that dies inside it sees the package again.
    rf.file.write(rf.trading_day, rf.dispatched);
  }
  if (UserApiSession* session = m_user_session.load()) session->backlog().taken(bytes);
  if (taken == kPackagesPerPass) m_pass_full = true;
  return taken > 0;
}

std::string CKIRVQvexJQTraderApiImpl::login_identity(const QvexRspUserLoginField& answer) {
  // Who the flows belong to: the account and user the front names, and the
  // department (the broker's branch) they belong to.
  std::string who;
  for (const auto& [text, size] : {std::pair<const char*, std::size_t>{answer.LogInAccount, sizeof answer.LogInAccount},
                                   {answer.UserID, sizeof answer.UserID},
                                   {answer.DepartmentID, sizeof answer.DepartmentID}}) {
    who.append(text, ::strnlen(text, size));
    who += '\0';
  }
  who += answer.LogInAccountType;
  return who;
}

bool CKIRVQvexJQTraderApiImpl::start_flow(bool is_private, const QvexRspUserLoginField& answer,
                                          std::string& error) {
  ReturnFlow& rf = is_private ? m_private : m_public;
  bool subscribed;
  int resume;
  {
    const std::lock_guard<std::mutex> lock(m_subscribe_mutex);
    subscribed = rf.subscribed;
    resume = rf.resume;
  }
  if (!subscribed) return true;
  const int front_count = std::max(0, is_private ? answer.PrivateFlowCount : answer.PublicFlowCount);
  char day[9] = {};
  jq_copy_text(day, sizeof day, answer.TradingDay, sizeof answer.TradingDay);
  int start = 0;
  if (!rf.started) {
    const std::string path = std::string(m_flow_path) + (is_private ? "private.flow" : "public.flow");
    switch (rf.file.open(path, error)) {
      case FlowFile::Opened::kYes:
        break;
      case FlowFile::Opened::kInUse:
        // Another object or process reads these flows: both writing one
        // file would lose packages or repeat them.
        return false;
      case FlowFile::Opened::kCannotOpen:
        // The flow goes on without its file: nothing to resume from, and
        // nothing recorded for a later start.
        api_log("%s; the %s flow is received without it (Resume starts at 0)", error.c_str(),
                is_private ? "private" : "public");
        error.clear();
        break;
    }
    char stored_day[9] = {};
    int stored = 0;
    const bool has_record = rf.file.read(stored_day, stored);
    if (resume == Resume) {
      start = has_record && std::strcmp(stored_day, day) == 0 ? std::max(stored, 0) : 0;
    } else if (resume == Latest) {
      start = front_count;
    }
  } else if (std::strcmp(rf.trading_day, day) == 0 && login_identity(answer) == m_flows_identity) {
    // A re-login of the same user continues after the last package
    // dispatched.
    if (!rf.passed_over) {
      // Fronts serve flows 2 and 3 only to subscriptions made after the
      // login (a front that streamed before it stops at the login answer),
      // so subscribe again: the channel sends the count it holds then, even
      // though the same count went out at connect, before the login.
      if (UserApiSession* session = m_user_session.load()) session->get_channel()->resubscribe(rf.flow.get());
      return true;
    }
    // Returns came while logged out and were passed over: a flow from the
    // last package dispatched has the front send them again.
    start = rf.dispatched;
  } else {
    // A new trading day, or another user: these are other flows (the front
    // numbers a new day's afresh, and keeps one per investor), so the resume
    // type applies again. The file holds the day that ended or the other
    // user's record, so Resume starts at 0. What the old flow still holds
    // belongs to the flows left.
    if (std::strcmp(rf.trading_day, day) != 0) {
      api_log("trading day %s follows %s: the %s flow starts again", day, rf.trading_day,
              is_private ? "private" : "public");
    } else {
      api_log("another user logged in: the %s flow starts again", is_private ? "private" : "public");
    }
    if (resume == Latest) start = front_count;
  }
  start = std::min(start, front_count);
  std::memcpy(rf.trading_day, day, sizeof day);
  std::unique_ptr<KirvBase::QvexFlow> old_flow = std::move(rf.flow);
  std::unique_ptr<KirvBase::CachedFlow::Iterator> old_reader = std::move(rf.reader);
  // The first segment in small pages: the user I/O thread writes a report
  // into it right after the login, with the order's sender waiting, and a
  // fresh huge page (at both ends: the items and their index) could take
  // milliseconds to back; a flow that receives little holds little.
  rf.flow = std::make_unique<KirvBase::QvexFlow>(
      is_private ? KirvBase::kQvexPrivateFlow : KirvBase::kQvexPublicFlow, UserApiSession::kFirstSegment,
      is_private ? UserApiSession::kSegment : UserApiSession::kFirstSegment, nullptr, nullptr, start, true, nullptr,
      KirvBase::platform::PageSize::small);
  rf.reader = std::make_unique<KirvBase::CachedFlow::Iterator>(rf.flow.get(), reader_inform(), nullptr);
  rf.dispatched = start;
  rf.passed_over = false;
  rf.file.write(rf.trading_day, start);
  // The new flow takes the id's packages first; then the old one can go.
  if (UserApiSession* session = m_user_session.load()) session->get_channel()->subscribe(rf.flow.get());
  if (old_flow) retire_flow(std::move(old_flow), std::move(old_reader));
  return true;
}

void CKIRVQvexJQTraderApiImpl::retire_flow(std::unique_ptr<KirvBase::QvexFlow> flow,
                                           std::unique_ptr<KirvBase::CachedFlow::Iterator> reader) {
  // The user I/O thread may be inside a package bound for the flow, or hold
  // the start of one there; it lets go of it between packages. It never
  // waits for this thread, and once its loop has ended this runs here.
  RetiredFlow retired{flow.get(), reader.get()};
  m_user_reactor->call(kEventRetireFlow, &retired, this);
  reader.reset();  // leaves the flow's wake-up list first
  flow.reset();
}

bool CKIRVQvexJQTraderApiImpl::start_flows(const QvexRspUserLoginField& answer, std::string& error) {
  if (!start_flow(true, answer, error) || !start_flow(false, answer, error)) {
    m_private.file.close();
    m_public.file.close();
    return false;
  }
  // A flow subscribed later starts, file and resume type, at the first login
  // after it.
  for (ReturnFlow* rf : {&m_private, &m_public}) rf->started = rf->started || rf->flow != nullptr;
  m_flows_identity = login_identity(answer);
  return true;
}

// ------------------------------------------------------------ answers

void CKIRVQvexJQTraderApiImpl::on_login_answer(const QvexRspUserLoginField& answer, const void*,
                                               CKIRVQvexJQRspInfoField& info) {
  UserApiSession* session = m_user_session.load();
  if (session == nullptr) return;
  session->SetCommFlux(answer.OrderInsertCommFlux, answer.OrderActionCommFlux, answer.SSEOrderInsertCommFlux,
                       answer.SSEOrderActionCommFlux, answer.SZSEOrderInsertCommFlux, answer.SZSEOrderActionCommFlux);
  if (info.ErrorID != 0) return;
  // Read before the connection's OnFrontDisconnected, which follows: the
  // caller learns of the success, and of its end, but nothing is taken up.
  if (!session->take_login()) {
    api_log("the connection ended before its login answer was taken: no request goes out on it");
    return;
  }
  if (m_logged_in) return;
  std::string error;
  for (const int count : {answer.PrivateFlowCount, answer.PublicFlowCount}) {
    if (count <= kMaxFlowCount) continue;
    api_log("login answer refused: flow count %d is out of range", count);
    session->clear_login();
    info.ErrorID = kErrorFlowCountOutOfRange.id;
    jq_set_text(info.ErrorMsg, kErrorFlowCountOutOfRange.text);
    return;
  }
  if (!start_flows(answer, error)) {
    api_log("%s", error.c_str());
    session->clear_login();
    info.ErrorID = kErrorFlowFilesInUse.id;
    jq_set_text(info.ErrorMsg, kErrorFlowFilesInUse.text);
    return;
  }
  char user[16] = {};
  jq_copy_text(user, sizeof user, answer.UserID, sizeof answer.UserID);
  m_returns_closed = false;
  // The query front stands beside the trading front that answered.
  FrontAddress front{};
  if (session->connected_front(front)) m_query_session->ReAddress(front.host, front.port + 1);
  m_query_session->Login(answer.FrontID, answer.SessionID, user);
  m_query_session->wait_logged_in(kQueryLoginWait);
  m_logged_in = true;
}

void CKIRVQvexJQTraderApiImpl::on_logout() {
  m_query_session->Logout();
  m_logged_in = false;
  m_returns_closed = true;
  if (UserApiSession* session = m_user_session.load()) session->clear_login();
}

void CKIRVQvexJQTraderApiImpl::on_comm_flux(const QvexNtfCommFluxChangedField& rates) {
  if (UserApiSession* session = m_user_session.load()) {
    session->SetCommFlux(rates.OrderInsertCommFlux, rates.OrderActionCommFlux, rates.SSEOrderInsertCommFlux,
                         rates.SSEOrderActionCommFlux, rates.SZSEOrderInsertCommFlux, rates.SZSEOrderActionCommFlux);
  }
}

// ------------------------------------------------------------ requests

// From a callback after Release nothing would answer: -1 like any request
// that cannot go out.
bool CKIRVQvexJQTraderApiImpl::gated() const { return m_logged_in.load() && !m_lifecycle.releasing(); }

UserApiSession* CKIRVQvexJQTraderApiImpl::live_session() const {
  return m_lifecycle.releasing() ? nullptr : m_user_session.load();
}

int CKIRVQvexJQTraderApiImpl::ReqConnectionInfo(int nRequestID) {
  UserApiSession* session = live_session();
  return session == nullptr ? kRequestNotReady : session->ReqConnectionInfo(nRequestID);
}

int CKIRVQvexJQTraderApiImpl::ReqUserLogin(const CKIRVQvexJQReqUserLoginField* p, int nRequestID) {
  if (p == nullptr) return kRequestBadArgument;
  UserApiSession* session = live_session();
  return session == nullptr ? kRequestNotReady : session->ReqUserLogin(p, nRequestID);
}

#define JQ_TRADING_REQUEST(Name, Record)                                       \
  int CKIRVQvexJQTraderApiImpl::Name(const Record* p, int nRequestID) {       \
    if (p == nullptr) return kRequestBadArgument;                              \
    UserApiSession* session = m_user_session.load();                          \
    if (session == nullptr || !gated()) return kRequestNotReady;               \
    return session->Name(p, nRequestID);                                       \
  }
JQ_TRADING_REQUEST(ReqUserLogout, CKIRVQvexJQUserLogoutField)
JQ_TRADING_REQUEST(ReqUserPasswordUpdate, CKIRVQvexJQUserPasswordUpdateField)
JQ_TRADING_REQUEST(ReqInputDeviceSerial, CKIRVQvexJQReqInputDeviceSerialField)
JQ_TRADING_REQUEST(ReqInputOrder, CKIRVQvexJQInputOrderField)
JQ_TRADING_REQUEST(ReqInputOrderAction, CKIRVQvexJQInputOrderActionField)
JQ_TRADING_REQUEST(ReqInputExercise, CKIRVQvexJQInputExerciseField)
JQ_TRADING_REQUEST(ReqInputExerciseAction, CKIRVQvexJQInputExerciseActionField)
JQ_TRADING_REQUEST(ReqInputLock, CKIRVQvexJQInputLockField)
JQ_TRADING_REQUEST(ReqInputLockAction, CKIRVQvexJQInputLockActionField)
JQ_TRADING_REQUEST(ReqInputCombOrder, CKIRVQvexJQInputCombOrderField)
JQ_TRADING_REQUEST(ReqInputCombOrderAction, CKIRVQvexJQInputCombOrderActionField)
JQ_TRADING_REQUEST(ReqInputCondOrder, CKIRVQvexJQInputCondOrderField)
JQ_TRADING_REQUEST(ReqInputCondOrderAction, CKIRVQvexJQInputCondOrderActionField)
JQ_TRADING_REQUEST(ReqInputCombExercise, CKIRVQvexJQInputCombExerciseField)
JQ_TRADING_REQUEST(ReqInputCombExerciseAction, CKIRVQvexJQInputCombExerciseActionField)
JQ_TRADING_REQUEST(ReqInquiryMaxLockVolume, CKIRVQvexJQReqInquiryMaxLockVolumeField)
JQ_TRADING_REQUEST(ReqInquiryMaxCoverVolume, CKIRVQvexJQReqInquiryMaxCoverVolumeField)
JQ_TRADING_REQUEST(ReqInquirySplitCombMarginDifference, CKIRVQvexJQReqInquirySplitCombMarginDifferenceField)
JQ_TRADING_REQUEST(ReqInputTransferFund, CKIRVQvexJQInputTransferFundField)
JQ_TRADING_REQUEST(ReqInputTransferStockPosition, CKIRVQvexJQInputTransferStockPositionField)
JQ_TRADING_REQUEST(ReqInquiryJZFund, CKIRVQvexJQReqInquiryJZFundField)
JQ_TRADING_REQUEST(ReqInquiryBankAccountFund, CKIRVQvexJQReqInquiryBankAccountFundField)
JQ_TRADING_REQUEST(ReqInquiryStockPosition, CKIRVQvexJQReqInquiryStockPositionField)
#undef JQ_TRADING_REQUEST

namespace {
// The parameter record of a query: the public record member by member, and
// the BusinessUnitID rule where the kind has that member.
template <class Param, class Public>
Param query_param(const Public& p) {
  static_assert(sizeof(Param) == sizeof(Public), "a query's public record has its parameter layout");
  Param w{};
  copy_to_wire(p, w);
  fill_business_unit(w, p);
  return w;
}
}  // namespace

#define JQ_QUERY_KIND(X, param_tid, row_tid)                                                      \
  int CKIRVQvexJQTraderApiImpl::ReqQry##X(const CKIRVQvexJQQry##X##Field* p, int nRequestID) {    \
    if (p == nullptr) return kRequestBadArgument;                                                 \
    if (!gated() || !m_query_session) return kRequestNotReady;                                    \
    const QrySearch##X##Param w = query_param<QrySearch##X##Param>(*p);                           \
    return m_query_session->send_query(param_tid, row_tid, &w, sizeof w, nRequestID);             \
  }
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND

}  // namespace KIRVJQAPI
