// Internal. The API object behind CKIRVQvexJQMdApi: the mode, the fronts and
// name servers with their rotation, the reactors, the session of the mode,
// the reader of the session's flow and the cache. Every answer and record
// reaches it as a package of that flow and is dispatched by poll() on the
// callback reactor's thread.
//
// Thread contract: as the public class says. Events 10010, 10011, 10199,
// 10299, 10300, 10301 and 10302, poll() and the reader's wake-up (the
// callback thread sleeps until the flow is appended to) run on the callback
// thread; 10014 on the network thread. The front list and its index are
// guarded by their books' own locks; the TCP session moves over the fronts
// by itself, on the network thread. In TCP mode the connection events come
// in order (ConnectionNote) and the reader hands over each connection's
// packages between its OnFrontConnected and its OnFrontDisconnected
// (DialogReader). The name-server session (the client layer's) runs on a
// thread of its own and only posts to the callback thread; it and its
// account are guarded by m_dovr_mutex, the multicast texts by
// m_group_mutex, for registrations after Init.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api_lifecycle.h"
#include "cachedflow.h"
#include "channelreactor.h"
#include "dialog_reader.h"
#include "dovr_api_session.h"
#include "front_book.h"
#include "flow_ready.h"
#include "front_probe.h"
#include "library_errors.h"
#include "md_api.h"
#include "md_api_session.h"
#include "md_cache.h"
#include "md_log.h"
#include "md_multicast_session.h"
#include "qvex_records.h"

namespace KIRVJQAPI {

inline constexpr const char* kApiVersion = "1.3.3_20220908.17:00:00";
inline constexpr int kPackagesPerPoll = 100;

// Bytes the session may hold received and not yet taken by the callbacks:
// past it the TCP session stops reading until they have taken half, and the
// multicast session drops records. The environment's JQMDAPI_UNREAD_LIMIT
// sets it; JQMDAPI_CACHE_CODES sets the cache's most codes.
inline constexpr std::uint64_t kDefaultUnreadLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMinUnreadLimit = std::uint64_t{64} << 10;
inline constexpr std::uint64_t kMaxUnreadLimit = std::uint64_t{64} << 30;
inline constexpr const char* kUnreadLimitVariable = "JQMDAPI_UNREAD_LIMIT";
inline constexpr const char* kCacheCodesVariable = "JQMDAPI_CACHE_CODES";
inline constexpr std::uint64_t kMaxCacheCodes = 10'000'000;

struct MdApiOptions {
  MulticastTiming multicast;
  // 0: from the environment, else the default.
  std::uint64_t unread_limit = 0;
  int cache_codes = 0;
};

class CKIRVQvexJQMdApiImpl final : public CKIRVQvexJQMdApi, public KirvBase::Handler {
 public:
  explicit CKIRVQvexJQMdApiImpl(char mode, MdApiOptions options = {});

  void Release() override;
  void Init() override;
  int Join() override;
  void RegisterFront(const char* addresses) override;
  void RegisterNameServer(const char* addresses) override;
  void RegisterSpi(CKIRVQvexJQMdSpi* spi) override;
  int SubscribeMarketData(char* ids[], int count, char exchange) override;
  int UnSubscribeMarketData(char* ids[], int count, char exchange) override;
  int ReqUserLogin(CKIRVQvexJQReqUserLoginField* req, int request_id) override;
  int ReqUserLogout(CKIRVQvexJQUserLogoutField* req, int request_id) override;
  void RegisterMulticast(const char* group, const char* interface_ip, const char* source_ip) override;
  void RegisterDovrUserInfo(const QvexDovrUserInfoField* info);

  int handle_event(const int& code, void* arg) override;
  bool poll() override;

  // Package handlers (callback thread); public for headless tests.
  void HandleRspUserLogin(KirvBase::QvexNode* package);
  void HandleRspUserLogout(KirvBase::QvexNode* package);
  void HandleRspSubMarketData(KirvBase::QvexNode* package);
  void HandleRspUnSubMarketData(KirvBase::QvexNode* package);
  void HandleMarketData(KirvBase::QvexNode* package);
  void HandleNameServerAnswer(const std::vector<std::string>& found);

  // Observation for tests.
  char mode() const { return m_mode; }
  bool logged_in() const { return m_logged_in.load(); }
  std::vector<std::string> fronts() const { return m_fronts.texts(); }
  std::vector<std::string> name_servers() const { return m_name_servers.texts(); }
  bool threads_started() const { return m_callback != nullptr; }
  int joins_waiting() const { return m_lifecycle.joins_waiting(); }
  // True while a name-server lookup is under way (callback thread's view).
  bool name_server_session_alive() const { return m_dovr_alive.load(); }
  MDMulticastSession* multicast_session() { return m_multicast.get(); }
  MdApiSession* tcp_session() { return m_tcp.load(); }
  const KirvBase::ChannelReactor* callback_reactor() const { return m_callback.get(); }
  // Test seam: the same, to set its idle sleep (null before Init).
  KirvBase::ChannelReactor* callback_reactor() { return m_callback.get(); }
  const MdCache& cache() const { return m_cache; }
  const QvexDovrUserInfoField& dovr_user_info() const { return m_dovr_user; }
  std::uint64_t unread_limit() const { return m_unread_limit; }

 private:
  ~CKIRVQvexJQMdApiImpl();
  // Release's teardown (see ApiLifecycle), on any thread but the callback
  // thread; ends with the object.
  void release_now();
  void connect_front();
  void connect_name_server();
  void name_server_unreachable();
  // Ends a lookup under way, on any thread but the session's.
  void end_name_server();
  // Callback thread: a TCP connection began or ended.
  void tcp_connection_event(int code, std::unique_ptr<ConnectionNote> note);
  void dispatch(KirvBase::QvexNode* package);
  // Whether a list of codes may be sent at all (the count's sign, nulls).
  bool codes_usable(char* ids[], int count) const;
  void start_reader(KirvBase::QvexFlow* flow, KirvBase::ReceiveBacklog* backlog);
  // Callback thread: one pass of the reader; true when it stopped at the
  // pass limit with packages left.
  bool read_pass();
  int read_packages();
  // Logs it and hands it to OnRspError on the callback thread.
  void report_error(const LibraryError& error);
  void deliver_answer(KirvBase::QvexNode* package, int kind);
  CKIRVQvexJQMdSpi* spi() const { return m_spi.load(); }

  const char m_mode;
  MdApiOptions m_options;
  const std::uint64_t m_unread_limit;
  const FrontProbeLimits m_probe_limits;
  const std::uint64_t m_login_answer_wait_us;
  std::atomic<bool> m_logged_in{false};
  ApiLifecycle m_lifecycle{md_log};
  bool m_initialised = false;
  // TCP mode's threads run (m_callback is set): a front registered later can start a session.
  std::atomic<bool> m_tcp_started{false};
  std::unique_ptr<KirvBase::ChannelReactor> m_network;
  std::unique_ptr<KirvBase::ChannelReactor> m_callback;
  std::atomic<CKIRVQvexJQMdSpi*> m_spi{nullptr};
  FrontBook m_fronts{"front", md_log};
  FrontBook m_name_servers{"name-server", md_log};
  KirvBase::QvexFlow* m_session_flow = nullptr;
  // Multicast: the session's flow. TCP: the connections' packages.
  std::unique_ptr<KirvBase::CachedFlow::Iterator> m_reader;
  std::unique_ptr<DialogReader> m_dialog_reader;
  // The reader's wake-up, outliving every reader that informs it. Unused
  // (the object polls every millisecond) when the callback reactor cannot
  // be woken.
  FlowReady<CKIRVQvexJQMdApiImpl> m_flow_ready{this, &CKIRVQvexJQMdApiImpl::read_pass};
  bool m_wakes = false;
  // What the reader takes is taken off here (the session's).
  KirvBase::ReceiveBacklog* m_backlog = nullptr;
  std::atomic<MdApiSession*> m_tcp{nullptr};
  std::unique_ptr<MDMulticastSession> m_multicast;
  // The lookup's session: made by Init, ended by its answer (10301) or by
  // Release; made and ended under m_dovr_mutex, which a registration of the
  // account takes too. Otherwise touched on the caller's thread before the
  // callback thread starts, then only there and in Release after that
  // thread has ended.
  std::mutex m_dovr_mutex;
  QvexDovrUserInfoField m_dovr_user{};
  std::unique_ptr<DovrApiSession> m_dovr;
  std::atomic<bool> m_dovr_alive{false};
  int m_name_server_failures = 0;
  bool m_name_servers_reported = false;
  MdCache m_cache;
  std::mutex m_group_mutex;
  std::string m_group, m_interface, m_source;
};

}  // namespace KIRVJQAPI
