// The test connections to a name server's fronts: the first connection goes
// to the first front that greets, not to one that takes the connection and
// then says nothing or closes it.
#include "front_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_lines.h"
#include "qvexpeer.h"

namespace KIRVJQAPI {
namespace {

using cltest::keep_line;
using KirvTest::QvexPeer;

std::string address(const QvexPeer& peer) { return "tcp://127.0.0.1:" + std::to_string(peer.port()); }

TEST(FrontProbe, HalfDeadFrontsAreNotPreferred) {
  struct Case {
    const char* what;
    QvexPeer::AcceptMode mode;
    int first;  // the index the next connection goes to
  } cases[] = {
      {"stays silent", QvexPeer::AcceptMode::silent, 1},
      {"closes at once", QvexPeer::AcceptMode::close, 1},
      {"resets at once", QvexPeer::AcceptMode::reset, 1},
      {"greets", QvexPeer::AcceptMode::serve, 0},
  };
  // The silent front is judged by its wait, which a live front's greeting
  // must beat; the live peers' threads run late on a starved machine (they
  // missed 300 ms), so the wait is long beside that, and the whole probe
  // bounds a hang. Only the silent case waits it out.
  FrontProbeLimits limits;
  limits.front_wait_ms = 10'000;
  limits.total_wait_ms = 60'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvexPeer first, live;
    first.set_accept_mode(c.mode);
    const ChosenFronts chosen = choose_fronts({address(first), address(live)}, limits, true, keep_line);
    EXPECT_EQ(chosen.fronts, (std::vector<std::string>{address(first), address(live)}));
    EXPECT_EQ(chosen.first_reached, c.first);
  }
}

}  // namespace
}  // namespace KIRVJQAPI
