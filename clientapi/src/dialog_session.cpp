#include "dialog_session.h"

namespace KIRVJQAPI {

DialogSession::DialogSession(KirvBase::ChannelReactor* io_reactor, int first_segment, int segment, bool scramble,
                             std::uint64_t unread_limit)
    : KirvBase::QvexClientSession(io_reactor, nullptr),
      m_request_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, nullptr, 0, true, nullptr),
      m_request_writer(&m_request_flow, false),
      m_response_flow(KirvBase::kQvexDialogFlow, first_segment, segment, nullptr, nullptr, 0, true, nullptr),
      m_backlog(unread_limit),
      m_tcp(std::make_unique<KirvBase::TcpQvexClientSession>(io_reactor, this)) {
  m_tcp->get_channel()->set_scramble(scramble);
  m_tcp->get_channel()->set_backlog(&m_backlog);
  m_tcp->subscribe(&m_response_flow);
  m_tcp->publish(&m_request_flow, nullptr);
}

DialogSession::~DialogSession() { end_connection(); }

}  // namespace KIRVJQAPI
