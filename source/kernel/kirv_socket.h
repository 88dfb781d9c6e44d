// Public. IPv4 TCP sockets of the framework.
//
// NO_SOCKET (-1) means "no socket": descriptor 0 is a valid socket here.
// Sends never raise SIGPIPE; waits work for any descriptor value.
//
// Thread contract: one thread at a time per socket (a channel's socket is
// used on its reactor's thread, or by its owner before it joins a reactor).
#pragma once

#include <cstdint>

namespace KirvBase {

using SOCKET = int;
inline constexpr SOCKET NO_SOCKET = -1;

// Owns one socket handle and closes it in the destructor.
class BaseSocket {
 public:
  BaseSocket() = default;
  virtual ~BaseSocket();
  BaseSocket(const BaseSocket&) = delete;
  BaseSocket& operator=(const BaseSocket&) = delete;

  // Takes over a handle made elsewhere (an accepted one); a handle it held
  // before is closed.
  virtual void attach(const SOCKET& handle);
  virtual void create() = 0;
  // Does nothing when there is no socket.
  virtual void close();
  virtual int listen(const int& backlog);
  // The accepted handle, or NO_SOCKET.
  virtual SOCKET accept();
  // Dotted IPv4 text and a host-order port; true when connect returned 0.
  virtual bool connect(const char* ip, const std::uint16_t& port);
  virtual bool bind(const char* ip, const std::uint16_t& port);
  // The byte count, or -1 (would_block() tells a full buffer from a failure).
  virtual int send(const char* data, int length);
  // The byte count, 0 at end of stream, or -1.
  virtual int recv(char* buffer, int size);
  // 1 ready, 0 timed out, negative on error; the wait is seconds plus
  // milliseconds. End of stream and errors count as readable (writable), as
  // the next call reports them.
  virtual int wait_readable(const int& seconds, const int& milliseconds);
  virtual int wait_writable(const int& seconds, const int& milliseconds);

  bool set_blocking(const bool& blocking);
  SOCKET handle() const { return m_handle; }

  // Nothing to set up or tear down on this platform; kept for the API objects'
  // constructor and destructor.
  static void startup() {}
  static void cleanup() {}
  // True when the last send, recv or accept on this thread failed only
  // because the non-blocking socket was not ready.
  static bool would_block();

 protected:
  SOCKET m_handle = NO_SOCKET;
};

// A TCP socket with TCP_NODELAY, a connect that waits at most 500 ms and the
// two ends' addresses in text.
class TcpSocket : public BaseSocket {
 public:
  static constexpr int connect_wait_ms = 500;

  TcpSocket() = default;

  // Sets TCP_NODELAY and reads the addresses.
  void attach(const SOCKET& handle) override;
  // A new handle with SO_REUSEADDR and TCP_NODELAY; an open one is closed first.
  void create() override;
  // Also fills in the local address of the listening socket.
  int listen(const int& backlog) override;
  // Looks without waiting: NO_SOCKET when nothing is pending; a failing look
  // closes this listening socket.
  SOCKET accept() override;
  // Waits at most connect_wait_ms. True leaves the socket blocking with both
  // addresses filled in; false leaves it closed. A connection that reaches
  // this very socket (a loopback self-connect) counts as a failure.
  bool connect(const char* ip, const std::uint16_t& port) override;
  // Why the last connect failed, as an errno value (ETIMEDOUT: no answer
  // within connect_wait_ms); 0 after a success.
  int connect_error() const { return m_connect_error; }

  bool read_addresses();

  const char* local_address() const { return m_local_address; }
  int local_port() const { return m_local_port; }
  const char* peer_address() const { return m_peer_address; }
  int peer_port() const { return m_peer_port; }

 private:
  char m_local_address[32] = {};
  std::int32_t m_local_port = 0;
  char m_peer_address[32] = {};
  std::int32_t m_peer_port = 0;
  int m_connect_error = 0;
};

}  // namespace KirvBase
