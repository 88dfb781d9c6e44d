// Test kit, public to tests. A multicast group and port of their own for a
// test on the loopback interface (picked at random, so tests running at the
// same time do not hear each other), and whether loopback takes a
// membership here at all.
// Thread contract: plain values and functions.
#pragma once


#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "channelreactor.h"
#include "process.h"
#include "umulticastsocket.h"

namespace KirvTest {

struct GroupAddress {
  std::string group;
  std::uint16_t port;
  GroupAddress() {
    std::mt19937 rng(std::random_device{}() ^ unsigned(orv::process::current_process_id()));
    group = "239.255." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1);
    port = static_cast<std::uint16_t>(20000 + rng() % 30000);
  }
};

inline bool loopback_multicast_works(const GroupAddress& g) {
  KirvBase::ChannelReactor reactor(nullptr, 150);
  KirvBase::UMulticastRecvChannel probe(&reactor, nullptr, 1'000'000, [](std::vector<std::string>&) { return true; });
  return probe.join(g.group.c_str(), g.port, nullptr, "127.0.0.1");
}

}  // namespace KirvTest
