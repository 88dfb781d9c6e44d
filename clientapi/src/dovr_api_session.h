// Internal. The name-server session: asks one name server (of the API
// object's list, which it rotates through on failures) for the fronts'
// addresses. Both API libraries use it; they differ in the login package's
// root TID and in the answer's layout (NameServerKind). Its own thread
// connects over TCP (dotted IPv4, up to 500 ms per attempt, one attempt a
// second), sends the subscription header {0, 1, 0}, answers the server's
// control package on flow 1 with the login package (one
// QvexDovrUserInfoField: the investor's account), and takes one answer: a
// data package of sequence 1 whose root node's payload lists the fronts.
//
// The answer is checked before it leaves the socket buffer: a root that is a
// pointer node, or whose length runs past the package body, closes the
// connection (never followed or read). The fronts it names go to the API
// object as address texts, so the session never waits for the callback
// thread, and only the first answer is handed over. Between attempts and
// while connected the thread sleeps in poll(); Stop wakes it at once.
//
// Thread contract: Start, ChangeAddress, SetUserInfo and Stop (and the
// destructor) on any thread but the session's own; the events go to the target handler on the
// target reactor, posted without waiting. name_server_fronts is a pure
// function.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelreactor.h"
#include "library_log.h"
#include "qvex_records.h"
#include "wakeup.h"

namespace KIRVJQAPI {

enum NameServerEvent : int {
  kEventNameServerLost = 10199,         // the connection to the name server ended
  kEventNameServerUnreachable = 10299,  // a connect attempt failed
  kEventNameServerAnswer = 10300,       // arg: std::vector<std::string>* (the fronts), owned by the event
  kEventNameServerDone = 10301,         // the session may be deleted
};

enum class NameServerKind {
  // Login package TraderNameServerLogin. The answer is a run of 8-byte
  // entries: protocol byte, a spare byte, the IPv4 address (its last byte
  // the first octet), the port big-endian.
  kTrading,
  // Login package MdNameServerLogin. The answer is one protocol byte for
  // all entries, a spare byte, then 6-byte entries: the IPv4 address (its
  // last byte the first octet), the port big-endian.
  kMarketData,
};

// The fronts an answer's root payload names, as "udp|ssl|tcp://a.b.c.d:port"
// texts in its order; a tail too short for an entry is ignored.
std::vector<std::string> name_server_fronts(NameServerKind kind, const char* payload, std::size_t length);

class DovrApiSession {
 public:
  static constexpr int kReceiveBuffer = 20'480;
  static constexpr int kConnectWaitMs = 500;
  static constexpr int kRetryMs = 1000;

  DovrApiSession(const char* host, int port, const QvexDovrUserInfoField& user, NameServerKind kind,
                 KirvBase::Reactor* target_reactor, KirvBase::Handler* target, LibraryLog log);
  ~DovrApiSession();
  DovrApiSession(const DovrApiSession&) = delete;
  DovrApiSession& operator=(const DovrApiSession&) = delete;

  void Start();
  void ChangeAddress(const char* host, int port);
  // The account the next login carries (one under way keeps its own).
  void SetUserInfo(const QvexDovrUserInfoField& user);
  // Ends the thread without waiting for anything but it; no event follows.
  void Stop();

  // The record the login carries: the account (cut to 20 characters; null
  // is empty) and its type.
  static QvexDovrUserInfoField user_info(const char* account, char account_type);

  // The 46-byte login package.
  std::string login_package() const;

 private:
  void run();
  int connect_once();
  // Handles what the buffer holds; false when the connection must close.
  bool take_packages();
  bool send_all(const char* data, std::size_t size);
  void close_connection();
  void post(int code, void* arg);
  // Sleeps up to ms, or until Stop; false when stopping.
  bool sleep(int ms);

  KirvBase::Reactor* m_target_reactor;
  KirvBase::Handler* m_target;
  const NameServerKind m_kind;
  const LibraryLog m_log;
  mutable std::mutex m_login_mutex;
  std::string m_login;  // under m_login_mutex
  std::mutex m_address_mutex;
  char m_host[64] = {};
  int m_port = 0;
  int m_socket = -1;
  KirvBase::platform::WakeupFd m_wake;
  char m_buffer[kReceiveBuffer];
  int m_received = 0;
  bool m_answered = false;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace KIRVJQAPI
