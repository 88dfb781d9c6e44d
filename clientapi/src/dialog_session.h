// Internal. What every request/answer session of the API libraries stands
// on (the trader's user and query sessions, the market-data TCP session):
// a request flow the front reads, a response flow the API object reads, the
// count of what was received and not yet taken, and the framework's TCP
// client session that keeps the connection (heartbeat, reconnect), which
// subscribes the response flow and publishes the request flow.
//
// The derived session answers the connection events and writes its
// requests through m_request_writer under m_mutex. Its destructor calls
// end_connection() first: the TCP session may still tell its owner of the
// disconnection while it ends.
//
// Thread contract: built on any thread; the connection events and the TCP
// session's end run on the I/O reactor's thread. The writer is used under
// m_mutex, from any thread. The backlog's receiving side belongs to the I/O
// thread, its taking side to the reader of the response flow.
#pragma once

#include <cstdint>
#include <memory>

#include "channelreactor.h"
#include "kirv_sync.h"
#include "qvexflow.h"
#include "receivebacklog.h"
#include "tcpqvexsession.h"

namespace KIRVJQAPI {

class DialogSession : public KirvBase::QvexClientSession {
 public:
  // Segments of both flows: the first first_segment bytes, later ones
  // segment bytes. scramble: outgoing packages are scrambled from the
  // first on. unread_limit: bytes received and not yet taken past which the
  // connection is not read (see ReceiveBacklog); 0 for none.
  DialogSession(KirvBase::ChannelReactor* io_reactor, int first_segment, int segment, bool scramble,
                std::uint64_t unread_limit);
  ~DialogSession() override;

  KirvBase::QvexFlow* request_flow() { return &m_request_flow; }
  KirvBase::QvexFlow* response_flow() { return &m_response_flow; }
  KirvBase::ReceiveBacklog& backlog() { return m_backlog; }
  KirvBase::TcpQvexClientSession& tcp() { return *m_tcp; }
  KirvBase::TcpQvexClientChannel* get_channel() override { return m_tcp->get_channel(); }

 protected:
  // Ends the TCP session (the connection closes with reason 0); once only.
  void end_connection() { m_tcp.reset(); }

  KirvBase::Mutex m_mutex;
  KirvBase::QvexFlow m_request_flow;
  KirvBase::QvexFlowWriter m_request_writer;
  KirvBase::QvexFlow m_response_flow;
  // Outlives the TCP session, whose channel counts into it.
  KirvBase::ReceiveBacklog m_backlog;
  std::unique_ptr<KirvBase::TcpQvexClientSession> m_tcp;
};

}  // namespace KIRVJQAPI
