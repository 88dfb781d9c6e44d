#include "md_api_impl.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "env_limit.h"
#include "md_copy.h"
#include "md_log.h"
#include "md_packages.h"
#include "request_result.h"
#include "udp_multicast.h"
#include "url.h"

namespace KIRVJQAPI {

using KirvBase::QvexNode;

CKIRVQvexJQMdApi* CKIRVQvexJQMdApi::CreateQvexJQMdApi(const char& mode) {
  return new (std::nothrow) CKIRVQvexJQMdApiImpl(mode);
}

const char* CKIRVQvexJQMdApi::GetApiVersion() { return kApiVersion; }

CKIRVQvexJQMdApi::CKIRVQvexJQMdApi() = default;
CKIRVQvexJQMdApi::CKIRVQvexJQMdApi(const CKIRVQvexJQMdApi&) = default;
CKIRVQvexJQMdApi::~CKIRVQvexJQMdApi() = default;
CKIRVQvexJQMdApi& CKIRVQvexJQMdApi::operator=(const CKIRVQvexJQMdApi&) { return *this; }

int RegisterDovrUserInfo(CKIRVQvexJQMdApi* api, const char* logInAccount, char logInAccountType) {
  auto* impl = dynamic_cast<CKIRVQvexJQMdApiImpl*>(api);
  if (impl == nullptr) return kRequestBadArgument;
  const QvexDovrUserInfoField info = DovrApiSession::user_info(logInAccount, logInAccountType);
  impl->RegisterDovrUserInfo(&info);
  return 0;
}

namespace {
// An IPv4 address of 224.0.0.0/4, dotted.
bool is_multicast_group(const char* host) {
  std::uint32_t address = 0;  // network order: the first octet first
  if (host == nullptr || !::platform::parse_ipv4(host, address)) return false;
  const auto first = reinterpret_cast<const unsigned char*>(&address)[0];
  return first >= 224 && first <= 239;
}

bool usable_group(const KirvBase::Url& url) {
  return url.port() >= 1 && url.port() <= 65535 && is_multicast_group(url.host());
}

std::uint64_t unread_limit_of(const MdApiOptions& options) {
  if (options.unread_limit != 0) return options.unread_limit;
  return env_limit(kUnreadLimitVariable, kDefaultUnreadLimit, kMinUnreadLimit, kMaxUnreadLimit, md_log);
}
int cache_codes_of(const MdApiOptions& options) {
  if (options.cache_codes > 0) return options.cache_codes;
  return static_cast<int>(env_limit(kCacheCodesVariable, MdCache::kDefaultMaxCodes, 1, kMaxCacheCodes, md_log));
}
}  // namespace

CKIRVQvexJQMdApiImpl::CKIRVQvexJQMdApiImpl(char mode, MdApiOptions options)
    : m_mode(mode),
      m_options(std::move(options)),
      m_unread_limit(unread_limit_of(m_options)),
      m_probe_limits(FrontProbeLimits::from_environment(md_log)),
      m_login_answer_wait_us(login_answer_wait_us(md_log)),
      m_cache(cache_codes_of(m_options)) {
  KirvBase::BaseSocket::startup();
}

CKIRVQvexJQMdApiImpl::~CKIRVQvexJQMdApiImpl() { KirvBase::BaseSocket::cleanup(); }

void CKIRVQvexJQMdApiImpl::RegisterFront(const char* addresses) {
  m_fronts.add(addresses);
  // An Init whose every address was refused started the threads (to say
  // so) but no session: the first usable front starts it, on the callback
  // thread, as a name server's answer does.
  // No lock: a callback may call this while Release waits for it.
  if (m_tcp_started.load(std::memory_order_acquire) && m_fronts.count() > 0 && m_tcp.load() == nullptr &&
      !m_lifecycle.releasing()) {
    m_callback->post_event(kEventStartFront, nullptr, nullptr, this);
  }
}

void CKIRVQvexJQMdApiImpl::RegisterNameServer(const char* addresses) { m_name_servers.add(addresses); }

void CKIRVQvexJQMdApiImpl::RegisterSpi(CKIRVQvexJQMdSpi* spi) { m_spi.store(spi); }

void CKIRVQvexJQMdApiImpl::RegisterMulticast(const char* group, const char* interface_ip, const char* source_ip) {
  if (m_mode != '2') return;
  // Init hands the texts to the session; after it, they go to its next join.
  const std::lock_guard<std::mutex> lock(m_group_mutex);
  if (group != nullptr) m_group = group;
  if (interface_ip != nullptr) m_interface = interface_ip;
  if (source_ip != nullptr) m_source = source_ip;
  if (!m_multicast) return;
  KirvBase::Url url(m_group.c_str());
  if (!usable_group(url)) {
    report_error(kErrorBadGroup);
    return;
  }
  m_multicast->ChangeGroup(url.host(), url.port(), m_interface.c_str(), m_source.c_str());
}

// Any time: the next login to a name server carries it.
void CKIRVQvexJQMdApiImpl::RegisterDovrUserInfo(const QvexDovrUserInfoField* info) {
  if (info == nullptr) return;
  const std::lock_guard<std::mutex> lock(m_dovr_mutex);
  m_dovr_user = *info;
  if (m_dovr) m_dovr->SetUserInfo(m_dovr_user);
}

void CKIRVQvexJQMdApiImpl::start_reader(KirvBase::QvexFlow* flow, KirvBase::ReceiveBacklog* backlog) {
  m_session_flow = flow;
  m_backlog = backlog;
  KirvBase::Inform* inform = m_callback.get();
  if (m_wakes) inform = &m_flow_ready;
  // TCP: each connection's packages between its connected and disconnected.
  if (m_mode == '2') {
    m_reader = std::make_unique<KirvBase::CachedFlow::Iterator>(flow, inform, nullptr);
  } else {
    m_dialog_reader = std::make_unique<DialogReader>(flow, inform);
  }
}

void CKIRVQvexJQMdApiImpl::connect_front() {
  FrontAddress front{};
  if (!m_fronts.next(front)) {
    report_error(kErrorNoFront);
    return;
  }
  // The session moves over the fronts by itself.
  auto* session = new MdApiSession(this, m_network.get(), front.host, front.port, m_callback.get(), &m_fronts,
                                   m_login_answer_wait_us, m_unread_limit);
  start_reader(session->response_flow(), &session->backlog());
  // Answers come back through the callback thread: it stays awake for them.
  session->tcp().add_answer_reactor(m_callback.get());
  m_tcp.store(session);
}

void CKIRVQvexJQMdApiImpl::connect_name_server() {
  FrontAddress server{};
  if (!m_name_servers.next(server)) {
    report_error(kErrorNoNameServer);
    return;
  }
  const std::lock_guard<std::mutex> lock(m_dovr_mutex);
  m_dovr = std::make_unique<DovrApiSession>(server.host, server.port, m_dovr_user, NameServerKind::kMarketData,
                                            m_callback.get(), this, md_log);
  m_dovr_alive.store(true);
  m_dovr->Start();
}

// A connection attempt failed. Once every name server has failed, the caller
// hears it (once: the session goes on trying); with several name servers the
// next one is tried.
void CKIRVQvexJQMdApiImpl::name_server_unreachable() {
  if (!m_dovr) return;
  const int count = m_name_servers.count();
  FrontAddress next{};
  const bool moved = count > 1 && m_name_servers.next(next);
  // Only a caller left without any front hears of it.
  if (++m_name_server_failures >= count && !m_name_servers_reported && m_tcp.load() == nullptr) {
    m_name_servers_reported = true;
    report_error(kErrorNoNameServer);
  }
  if (moved) m_dovr->ChangeAddress(next.host, next.port);
}

void CKIRVQvexJQMdApiImpl::end_name_server() {
  std::unique_ptr<DovrApiSession> ended;
  {
    const std::lock_guard<std::mutex> lock(m_dovr_mutex);
    ended = std::move(m_dovr);
  }
  // Its thread ends here, outside the lock a registration takes.
  ended.reset();
  m_dovr_alive.store(false);
}

void CKIRVQvexJQMdApiImpl::report_error(const LibraryError& error) {
  md_log("%s", error.text);
  if (m_callback != nullptr) {
    m_callback->post_event(kEventReportError, const_cast<LibraryError*>(&error), nullptr, this);
  }
}

void CKIRVQvexJQMdApiImpl::Init() {
  const auto init_lock = m_lifecycle.hold_init();
  if (m_initialised) {
    md_log("Init called twice; the second call does nothing");
    return;
  }
  if (m_mode == '2') {
    const std::lock_guard<std::mutex> group_lock(m_group_mutex);
    if (m_group.empty()) {
      md_log("Init: no multicast group registered (RegisterMulticast): nothing is started");
      return;
    }
    m_initialised = true;
    KirvBase::Url url(m_group.c_str());
    m_callback = std::make_unique<KirvBase::ChannelReactor>(nullptr, 150);
    m_wakes = can_wake(*m_callback);
    const bool group_usable = usable_group(url);
    // No join could ever succeed: said once, and none is tried (port 0).
    if (!group_usable) report_error(kErrorBadGroup);
    m_multicast = std::make_unique<MDMulticastSession>(this, url.host() != nullptr ? url.host() : "",
                                                       group_usable ? url.port() : 0, m_interface.c_str(),
                                                       m_source.c_str(), m_callback.get(), m_options.multicast,
                                                       m_unread_limit);
    start_reader(m_multicast->flow(), &m_multicast->backlog());
    m_multicast->Start();
  } else {
    // Addresses that were offered but refused count: such a caller hears
    // that no front or name server can be used, instead of waiting idle.
    const bool have_fronts = m_fronts.count() > 0 || m_fronts.refused() > 0;
    const bool have_name_servers = m_name_servers.count() > 0 || m_name_servers.refused() > 0;
    if (!have_fronts && !have_name_servers) {
      // No thread runs, so no callback can say it: Init may come again.
      md_log("%s", kInitNoAddress);
      return;
    }
    m_initialised = true;
    m_network = std::make_unique<KirvBase::ChannelReactor>(nullptr, 150);
    m_callback = std::make_unique<KirvBase::ChannelReactor>(nullptr, 150);
    m_wakes = can_wake(*m_callback);
    if (have_fronts) connect_front();
    if (have_name_servers) connect_name_server();
    m_network->start();
    m_tcp_started.store(true, std::memory_order_release);
  }
  m_callback->start();
  if (m_wakes) {
    // What arrived before it was added is read on its first turn.
    m_callback->add_ready_source(&m_flow_ready);
  } else {
    m_callback->add_handler(this);
  }
  m_lifecycle.callback_thread_started();
}

int CKIRVQvexJQMdApiImpl::Join() { return m_lifecycle.join(); }

int CKIRVQvexJQMdApiImpl::ReqUserLogin(CKIRVQvexJQReqUserLoginField* req, int request_id) {
  if (req == nullptr) return kRequestBadArgument;
  // From a callback after Release: nothing would answer.
  if (m_lifecycle.releasing()) return kRequestNotReady;
  if (m_mode == '2') return m_multicast ? m_multicast->ReqUserLogin(req, request_id) : kRequestNotReady;
  MdApiSession* session = m_tcp.load();
  return session != nullptr ? session->ReqUserLogin(req, request_id) : kRequestNotReady;
}

int CKIRVQvexJQMdApiImpl::ReqUserLogout(CKIRVQvexJQUserLogoutField* req, int request_id) {
  if (req == nullptr) return kRequestBadArgument;
  if (m_lifecycle.releasing()) return kRequestNotReady;
  if (m_mode == '2') return m_multicast ? m_multicast->ReqUserLogout(req, request_id) : kRequestNotReady;
  MdApiSession* session = m_tcp.load();
  return session != nullptr ? session->ReqUserLogout(req, request_id) : kRequestNotReady;
}

bool CKIRVQvexJQMdApiImpl::codes_usable(char* ids[], int count) const {
  if (count < 0 || (count > 0 && ids == nullptr)) return false;
  // Multicast reads a null code as every code of the exchange; a front has
  // no such code.
  if (m_mode == '2') return true;
  for (int i = 0; i < count; ++i) {
    if (ids[i] == nullptr) return false;
  }
  return true;
}

int CKIRVQvexJQMdApiImpl::SubscribeMarketData(char* ids[], int count, char exchange) {
  if (!codes_usable(ids, count)) return kRequestBadArgument;
  if (m_lifecycle.releasing() || !m_logged_in.load()) return kRequestNotReady;
  if (m_mode == '2') return m_multicast ? m_multicast->SubscribeMarketData(ids, count, exchange) : kRequestNotReady;
  MdApiSession* session = m_tcp.load();
  return session != nullptr ? session->SubscribeMarketData(ids, count, exchange) : kRequestNotReady;
}

int CKIRVQvexJQMdApiImpl::UnSubscribeMarketData(char* ids[], int count, char exchange) {
  if (!codes_usable(ids, count)) return kRequestBadArgument;
  if (m_lifecycle.releasing() || !m_logged_in.load()) return kRequestNotReady;
  if (m_mode == '2') return m_multicast ? m_multicast->UnSubscribeMarketData(ids, count, exchange) : kRequestNotReady;
  MdApiSession* session = m_tcp.load();
  return session != nullptr ? session->UnSubscribeMarketData(ids, count, exchange) : kRequestNotReady;
}

int CKIRVQvexJQMdApiImpl::handle_event(const int& code, void* arg) {
  // 10014 runs on the network thread; Release's 10303 may run on its own
  // thread once the callback thread has ended.
  if (code != kEventDeleteSession && code != kEventEndNameServer) m_lifecycle.note_callback_thread();
  switch (code) {
    case kEventFrontConnected:
    case kEventFrontDisconnected:
      if (m_mode != '2') {
        tcp_connection_event(code, std::unique_ptr<ConnectionNote>(static_cast<ConnectionNote*>(arg)));
      } else if (code == kEventFrontConnected) {
        if (CKIRVQvexJQMdSpi* s = spi()) s->OnFrontConnected();
      } else {
        m_logged_in.store(false);
        if (CKIRVQvexJQMdSpi* s = spi()) s->OnFrontDisconnected(int(reinterpret_cast<std::intptr_t>(arg)));
      }
      break;
    case kEventDeleteSession:
      delete m_tcp.exchange(nullptr);
      break;
    case kEventNameServerAnswer: {
      std::unique_ptr<std::vector<std::string>> fronts(static_cast<std::vector<std::string>*>(arg));
      if (!m_lifecycle.releasing()) HandleNameServerAnswer(*fronts);
      break;
    }
    case kEventNameServerDone:
    case kEventEndNameServer:
      end_name_server();
      break;
    case kEventNameServerUnreachable:
      if (!m_lifecycle.releasing()) name_server_unreachable();
      break;
    case kEventNameServerLost:
      break;
    case kEventStartFront:
      if (!m_lifecycle.releasing() && m_tcp.load() == nullptr) connect_front();
      break;
    case kEventReportError:
      if (CKIRVQvexJQMdSpi* s = spi()) {
        const auto* error = static_cast<const LibraryError*>(arg);
        CKIRVQvexJQRspInfoField info{};
        info.ErrorID = error->id;
        jq_set_text(info.ErrorMsg, error->text);
        s->OnRspError(&info, 0, true);
      }
      break;
    default:
      break;
  }
  return 0;
}

void CKIRVQvexJQMdApiImpl::HandleNameServerAnswer(const std::vector<std::string>& found) {
  // Before the first connection the answer's fronts are tried first: the
  // object starts with one that takes a connection.
  const bool first = m_tcp.load() == nullptr && m_network != nullptr;
  m_fronts.take(choose_fronts(found, m_probe_limits, first, md_log, m_lifecycle.releasing_flag()));
  if (found.empty()) {
    if (first) report_error(kErrorNameServerEmpty);
    return;
  }
  if (first && !m_lifecycle.releasing()) connect_front();
}

void CKIRVQvexJQMdApiImpl::tcp_connection_event(int code, std::unique_ptr<ConnectionNote> note) {
  MdApiSession* session = m_tcp.load();
  if (m_lifecycle.releasing() || session == nullptr || !m_dialog_reader) return;
  if (code == kEventFrontConnected) {
    session->announce(note->number);
    m_dialog_reader->began(*note);
    if (CKIRVQvexJQMdSpi* s = spi()) s->OnFrontConnected();
    // What the connection brought before the caller heard of it.
    read_packages();
    return;
  }
  // Every answer and quote the connection received comes before its end.
  std::uint64_t bytes = 0;
  m_dialog_reader->ended([this](QvexNode* package) { dispatch(package); }, bytes);
  if (m_backlog != nullptr) m_backlog->taken(bytes);
  session->withdraw(note->number);
  m_logged_in.store(false);
  if (CKIRVQvexJQMdSpi* s = spi()) s->OnFrontDisconnected(note->reason);
}

bool CKIRVQvexJQMdApiImpl::poll() { return read_packages() > 0; }

bool CKIRVQvexJQMdApiImpl::read_pass() { return read_packages() == kPackagesPerPoll; }

int CKIRVQvexJQMdApiImpl::read_packages() {
  m_lifecycle.note_callback_thread();
  int taken = 0;
  std::uint64_t bytes = 0;
  if (m_dialog_reader != nullptr) {
    taken = m_dialog_reader->read(kPackagesPerPoll, [this](QvexNode* package) { dispatch(package); }, bytes);
  } else if (m_reader != nullptr) {
    for (; taken < kPackagesPerPoll; ++taken) {
      QvexNode* package = KirvBase::next_package(*m_reader);
      if (package == nullptr) break;
      bytes += m_reader->item().length;
      dispatch(package);
    }
  }
  if (m_backlog != nullptr) m_backlog->taken(bytes);
  return taken;
}

void CKIRVQvexJQMdApiImpl::dispatch(QvexNode* package) {
  switch (package->tid) {
    case pkg::kRspUserLogin: HandleRspUserLogin(package); break;
    case pkg::kRspUserLogout: HandleRspUserLogout(package); break;
    case pkg::kRspSubMarketData: HandleRspSubMarketData(package); break;
    case pkg::kRspUnSubMarketData: HandleRspUnSubMarketData(package); break;
    case pkg::kRtnMarketData: HandleMarketData(package); break;
    default: break;
  }
}

namespace {

// The first two leaves by position: the answer's record and the error
// record. False (logged) when either is missing or too short.
template <typename Record>
bool answer_leaves(QvexNode* package, Record& record, QvexRspInfoField& info) {
  QvexNode::Iterator leaves(package);
  QvexNode* first = leaves.next();
  QvexNode* second = first != nullptr ? leaves.next() : nullptr;
  if (first == nullptr || second == nullptr) return false;
  if (!read_leaf(first, record) || !read_leaf(second, info)) {
    md_log("answer 0x%04X dropped: a leaf is shorter than its record", package->tid);
    return false;
  }
  return true;
}

void public_info(const QvexRspInfoField& wire, CKIRVQvexJQRspInfoField& info) {
  info.ErrorID = wire.ErrorID;
  jq_copy_text(info.ErrorMsg, sizeof info.ErrorMsg, wire.ErrorMsg, sizeof wire.ErrorMsg);
}

}  // namespace

void CKIRVQvexJQMdApiImpl::HandleRspUserLogin(QvexNode* package) {
  QvexRspUserLoginField wire;
  QvexRspInfoField wire_info;
  if (!answer_leaves(package, wire, wire_info)) return;
  CKIRVQvexJQRspUserLoginField login{};
  CKIRVQvexJQRspInfoField info{};
  public_info(wire_info, info);
#define MD_TEXT(m) jq_copy_text(login.m, sizeof login.m, wire.m, sizeof wire.m);
#define MD_VALUE(m) login.m = wire.m;
  MD_TEXT(LoginTime) MD_TEXT(LogInAccount) MD_VALUE(LogInAccountType) MD_TEXT(SystemName) MD_VALUE(FrontID)
  MD_VALUE(SessionID) MD_VALUE(MaxOrderRef) MD_TEXT(TradingDay) MD_TEXT(UserID) MD_TEXT(UserName) MD_VALUE(UserType)
  MD_TEXT(DepartmentID) MD_TEXT(InnerIPAddress) MD_TEXT(MacAddress) MD_TEXT(HDSerial) MD_TEXT(OuterIPAddress)
  MD_VALUE(OuterPort)
#undef MD_TEXT
#undef MD_VALUE
  if (info.ErrorID == 0) {
    // TCP: only while the connection it came on stands; read before that
    // connection's OnFrontDisconnected, it opens nothing.
    MdApiSession* session = m_mode == '2' ? nullptr : m_tcp.load();
    if (session == nullptr || session->take_login()) {
      m_logged_in.store(true);
    } else {
      md_log("the connection ended before its login answer was taken: nothing is subscribed on it");
    }
  }
  if (CKIRVQvexJQMdSpi* s = spi()) s->OnRspUserLogin(&login, &info, wire.RequestID);
}

void CKIRVQvexJQMdApiImpl::HandleRspUserLogout(QvexNode* package) {
  QvexUserLogoutField wire;
  QvexRspInfoField wire_info;
  if (!answer_leaves(package, wire, wire_info)) return;
  CKIRVQvexJQUserLogoutField logout{};
  CKIRVQvexJQRspInfoField info{};
  jq_copy_text(logout.UserID, sizeof logout.UserID, wire.UserID, sizeof wire.UserID);
  public_info(wire_info, info);
  if (CKIRVQvexJQMdSpi* s = spi()) s->OnRspUserLogout(&logout, &info, wire.RequestID);
}

void CKIRVQvexJQMdApiImpl::deliver_answer(QvexNode* package, int kind) {
  QvexSpecificSecurityField wire;
  QvexRspInfoField wire_info;
  if (!answer_leaves(package, wire, wire_info)) return;
  CKIRVQvexJQSpecificSecurityField security{};
  CKIRVQvexJQRspInfoField info{};
  copy_from_wire(wire, security);
  public_info(wire_info, info);
  CKIRVQvexJQMdSpi* s = spi();
  if (s == nullptr) return;
  if (kind == pkg::kRspSubMarketData) {
    s->OnRspSubMarketData(&security, &info, 0, true);
  } else {
    s->OnRspUnSubMarketData(&security, &info, 0, true);
  }
}

void CKIRVQvexJQMdApiImpl::HandleRspSubMarketData(QvexNode* package) { deliver_answer(package, pkg::kRspSubMarketData); }

void CKIRVQvexJQMdApiImpl::HandleRspUnSubMarketData(QvexNode* package) {
  deliver_answer(package, pkg::kRspUnSubMarketData);
}

void CKIRVQvexJQMdApiImpl::HandleMarketData(QvexNode* package) {
  const QvexMarketDataField* merged = m_cache.merge(package);
  if (merged == nullptr) return;
  CKIRVQvexJQMarketDataField record{};
  copy_from_wire(*merged, record);
  if (CKIRVQvexJQMdSpi* s = spi()) s->OnRtnMarketData(&record);
}

void CKIRVQvexJQMdApiImpl::Release() {
  m_lifecycle.release([this] { m_spi.store(nullptr); }, [this] { release_now(); });
}

void CKIRVQvexJQMdApiImpl::release_now() {
  // A lookup under way ends first, on the callback thread that owns it; the
  // session never waits for that thread, so this waits only for its own.
  if (m_callback != nullptr) m_callback->call(kEventEndNameServer, nullptr, this);
  if (m_callback != nullptr) {
    if (m_wakes) {
      m_callback->remove_ready_source(&m_flow_ready);
    } else {
      m_callback->remove_handler(this);
    }
    m_callback->stop();
    m_callback->join();
  }
  m_reader.reset();
  m_dialog_reader.reset();
  if (m_tcp.load() != nullptr) {
    KirvBase::Semaphore done(0);
    if (m_network->post_event(kEventDeleteSession, nullptr, &done, this)) {
      done.wait();
    } else {
      delete m_tcp.exchange(nullptr);
    }
  }
  m_multicast.reset();
  if (m_network != nullptr) {
    m_network->stop();
    m_network->join();
    m_network.reset();
  }
  m_callback.reset();
  delete this;
}

}  // namespace KIRVJQAPI
