// Fuzzes what a front or a multicast group can make the market-data API
// read: a package body (checked as the channel checks it, then dispatched
// like poll() does: answers and quote packages into the merge), a
// multicast datagram (through the session's filter into the merge), and a
// name-server answer. Nothing may crash or read out of bounds.
//
// Input: byte 0 chooses the path (0 package body, 1 datagram, 2 name-server
// answer payload); the rest is the bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mdapiimpl.h"
#include "mdlog.h"
#include "mdpackages.h"
#include "qvexwire.h"

using namespace KIRVJQAPI;

namespace {

struct Target {
  Target() : api(new CKIRVQvexJQMdApiImpl('2')), callback(nullptr), session(api, "239.255.0.1", 30001, "", "", &callback), reader(session.flow(), nullptr, nullptr) {
    set_md_log_sink([](const std::string&) {});
    char* none[] = {nullptr};
    session.SubscribeMarketData(none, 0, '0');
    char code[] = "10000001";
    char* one[] = {code};
    session.SubscribeMarketData(one, 1, '3');
  }
  void dispatch(KirvBase::QvexNode* root) {
    switch (root->tid) {
      case pkg::kRspUserLogin: api->HandleRspUserLogin(root); break;
      case pkg::kRspUserLogout: api->HandleRspUserLogout(root); break;
      case pkg::kRspSubMarketData: api->HandleRspSubMarketData(root); break;
      case pkg::kRspUnSubMarketData: api->HandleRspUnSubMarketData(root); break;
      default: api->HandleMarketData(root); break;
    }
  }
  CKIRVQvexJQMdApiImpl* api;  // lives for the process
  KirvBase::Reactor callback;
  MDMulticastSession session;
  KirvBase::CachedFlow::Iterator reader;
};

Target& target() {
  static Target* t = new Target();
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Target& t = target();
  const std::uint8_t path = data[0] % 3;
  ++data;
  --size;
  if (path == 0) {
    if (size < 8 || size > KirvBase::kQvexMaxBody + 8) return 0;
    // Exactly the body's bytes (operator new aligns them as a flow does), so
    // a read one byte past the package is caught; only a tree the channel
    // would accept.
    std::vector<char> body(data, data + size);
    if (KirvBase::wire::check_tree(body.data(), std::uint16_t(size)) != 0) return 0;
    t.dispatch(reinterpret_cast<KirvBase::QvexNode*>(body.data()));
  } else if (path == 1) {
    if (size > KirvBase::kMulticastBufferSize) size = KirvBase::kMulticastBufferSize;
    std::vector<char> datagram(data, data + size);
    if (size == std::size_t(KirvBase::kMulticastHeartbeatLength)) return 0;  // never reaches on_data
    t.session.on_data(int(size), datagram.data());
    while (KirvBase::QvexNode* root = KirvBase::next_package(t.reader)) t.dispatch(root);
  } else {
    const std::size_t n = size > 0xFFFF ? 0xFFFF : size;
    // Exactly the root payload's bytes, as the name-server session reads
    // them, and the fronts taken as the API object takes them.
    const std::vector<char> payload(data, data + n);
    FrontBook book("front", md_log);
    book.take(choose_fronts(name_server_fronts(NameServerKind::kMarketData, payload.data(), payload.size()),
                            FrontProbeLimits{}, false, md_log));
  }
  return 0;
}
