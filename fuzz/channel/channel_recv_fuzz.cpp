// Fuzzes the TCP channel's receive path: the bytes a front might send, fed
// through a socket in chunks, must end as committed packages that pass the
// wire checks or as a disconnect with a known reason, and never crash.
//
// Input: byte 0 chooses the chunk size (0: everything at once, else n * 16
// bytes); the rest is the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "channelreactor.h"
#include "qvexpackage.h"
#include "qvexflow.h"
#include "qvexwire.h"
#include "tcpqvexchannel.h"
#include "testclient.h"

using namespace KirvBase;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// The tree rules, written apart from the channel's own check so that a fault
// in it shows: every node at every depth is stored in place (pointer byte 0),
// is an inner node or a leaf (leaf byte 0 or 1), has length == mem_length and
// lies inside its parent; an inner node's payload (the root's always) is
// exactly its children. Sets size to the node's whole size.
bool node_ok(const unsigned char* node, std::size_t room, bool root, std::size_t& size) {
  if (room < 8 || node[0] != 0 || node[1] > 1) return false;
  const std::size_t length = node[4] | (node[5] << 8);
  const std::size_t mem = node[6] | (node[7] << 8);
  if (length != mem || 8 + mem > room) return false;
  size = 8 + mem;
  if (node[1] == 1 && !root) return true;
  for (std::size_t at = 0; at < mem;) {
    std::size_t child = 0;
    if (!node_ok(node + 8 + at, mem - at, false, child)) return false;
    at += child;
  }
  return true;
}

bool tree_ok(const char* body, std::size_t length) {
  std::size_t size = 0;
  return node_ok(reinterpret_cast<const unsigned char*>(body), length, true, size) && size == length;
}

// Walks a tree as a reader would, leaves included.
std::size_t walk(QvexNode* node, bool root) {
  std::size_t nodes = 1;
  if (node->leaf != 0 && !root) return nodes;
  QvexNode::Iterator it(node);
  while (QvexNode* child = it.next()) nodes += walk(child, false);
  return nodes;
}

// Every package a flow holds passed the checks and follows the one before.
void check_flow(QvexFlow& flow) {
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  std::uint32_t expected = static_cast<std::uint32_t>(flow.start_sequence()) + 1;
  while (FlowItem* item = it.next()) {
    require(item->length >= wire::kHeaderSize);
    const std::uint16_t body = wire::body_length(item->data);
    require(item->length == wire::kHeaderSize + body);
    require(wire::flow_id(item->data) == flow.flow_id());
    require(wire::sequence(item->data) == expected++);
    require(tree_ok(item->data + wire::kHeaderSize, body));
    require(walk(reinterpret_cast<QvexNode*>(item->data + wire::kHeaderSize), true) >= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] == 0 ? size : data[0] * 16u;
  ++data;
  --size;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int big = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

  ChannelReactor reactor(nullptr, 150);  // never started: calls run here
  KirvTest::EventRecorder owner;
  constexpr int kSeg = 64 * 1024;
  QvexFlow responses(kQvexDialogFlow, kSeg, kSeg, nullptr, nullptr, 0, false, nullptr);
  QvexFlow priv(kQvexPrivateFlow, kSeg, kSeg, nullptr, nullptr, 0, false, nullptr);
  QvexFlow pub(kQvexPublicFlow, kSeg, kSeg, nullptr, nullptr, 41, false, nullptr);
  {
    TcpQvexClientChannel channel(&reactor, &owner);
    channel.subscribe(&responses);
    channel.subscribe(&priv);
    channel.subscribe(&pub);
    channel.socket().attach(fds[0]);
    channel.socket().set_blocking(false);

    for (std::size_t at = 0; at < size && channel.is_connected(); at += chunk) {
      const std::size_t n = size - at < chunk ? size - at : chunk;
      require(::write(fds[1], data + at, n) == static_cast<ssize_t>(n));
      // Until the socket is drained or the channel gave up.
      for (int i = 0; i < 64 && channel.is_connected(); ++i) {
        if (channel.read() < 0) break;
        char probe;
        if (::recv(fds[0], &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
      }
    }
    if (!channel.is_connected()) {
      static const std::set<int> known = {kDisconnectRecvFailed, kDisconnectUnknownFlow, kDisconnectSequenceGap,
                                          kDisconnectBadControl, kDisconnectBadLength,   kDisconnectPointerNode,
                                          kDisconnectPeerClosed};
      const auto reasons = owner.disconnects();
      require(reasons.size() == 1 && known.count(reasons[0]) == 1);
    }
  }
  ::close(fds[1]);
  check_flow(responses);
  check_flow(priv);
  check_flow(pub);
  return 0;
}
