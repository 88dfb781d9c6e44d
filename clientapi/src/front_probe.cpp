#include "front_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "kirv_clock.h"
#include "os_socket.h"
#include "qvexpackage.h"
#include "qvexwire.h"
#include "url.h"

namespace KIRVJQAPI {

namespace {

namespace os = KirvBase::platform;

enum class Outcome { untried, trying, reached, silent, closed, refused, timed_out, unusable };

// A connect under way, or a connection waiting for the front's first bytes.
struct Attempt {
  std::size_t index;
  int fd;
  std::uint64_t deadline_us;
  bool connected;
};

// Sends what a client sends as soon as it is connected: its subscription of
// the dialog flow from the start. A front answers a connection with a
// control package of its own (its subscription of the client's requests).
void send_opening(int fd) {
  char opening[KirvBase::wire::kHeaderSize];
  KirvBase::wire::write_header(opening, 0, KirvBase::kQvexDialogFlow, 0);
  os::send_bytes(fd, opening, sizeof opening);
}

// Starts a non-blocking connect to text; false (and the outcome) when it
// ended at once. connected: it stands already (a local connect may).
bool start(const std::string& text, int& fd, bool& connected, Outcome& outcome) {
  KirvBase::Url url(text.c_str());
  if (!url.valid()) {
    outcome = Outcome::unusable;
    return false;
  }
  fd = os::tcp_socket();
  if (fd == os::no_socket || !os::set_nonblocking(fd, true)) {
    os::close_socket(fd);
    outcome = Outcome::refused;
    return false;
  }
  connected = os::connect_ipv4(fd, url.host(), static_cast<std::uint16_t>(url.port())) == 0;
  if (!connected && errno != EINPROGRESS) {
    os::close_socket(fd);
    outcome = errno == EINVAL ? Outcome::unusable : Outcome::refused;
    return false;
  }
  if (connected) send_opening(fd);
  outcome = Outcome::trying;
  return true;
}

// The first front that greeted, once every front before it is known not
// to: no later answer can change which one that is.
int settled_first(const std::vector<Outcome>& outcomes) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] == Outcome::reached) return static_cast<int>(i);
    if (outcomes[i] == Outcome::untried || outcomes[i] == Outcome::trying) return -1;
  }
  return -1;
}

std::vector<Outcome> probe(const std::vector<std::string>& fronts, const FrontProbeLimits& limits,
                           const std::atomic<bool>* cancel) {
  std::vector<Outcome> outcomes(fronts.size(), Outcome::untried);
  const std::uint64_t begin = KirvBase::now_us();
  const std::uint64_t end = begin + static_cast<std::uint64_t>(limits.total_wait_ms) * 1000;
  const std::uint64_t per_front = static_cast<std::uint64_t>(std::max(limits.front_wait_ms, 1)) * 1000;
  std::vector<Attempt> running;
  std::size_t next = 0;
  for (;;) {
    std::uint64_t now = KirvBase::now_us();
    while (running.size() < FrontProbeLimits::kParallel && next < fronts.size() && now < end) {
      int fd = os::no_socket;
      bool connected = false;
      if (start(fronts[next], fd, connected, outcomes[next])) {
        running.push_back(Attempt{next, fd, now + per_front, connected});
      }
      ++next;
    }
    if (settled_first(outcomes) >= 0 || running.empty() || now >= end) break;
    if (cancel != nullptr && cancel->load()) break;
    std::uint64_t wake = end;
    for (const Attempt& a : running) wake = std::min(wake, a.deadline_us);
    // In short slices, so that a cancel is seen soon.
    const std::uint64_t wait = std::min<std::uint64_t>(wake > now ? wake - now : 0, 50'000);
    std::vector<os::WaitItem> items;
    for (const Attempt& a : running) items.push_back(os::WaitItem{a.fd, a.connected, !a.connected, false});
    if (os::wait_any(items.data(), items.size(), static_cast<std::int64_t>(wait)) < 0) break;
    now = KirvBase::now_us();
    std::vector<Attempt> still;
    for (std::size_t k = 0; k < running.size(); ++k) {
      Attempt a = running[k];
      Outcome& outcome = outcomes[a.index];
      if (items[k].ready && !a.connected) {
        if (os::pending_error(a.fd) == 0) {
          // Connected: the front has the rest of its time to greet.
          a.connected = true;
          send_opening(a.fd);
          still.push_back(a);
          continue;
        }
        outcome = Outcome::refused;
      } else if (items[k].ready) {
        char bytes[64];
        const long got = os::recv_bytes(a.fd, bytes, sizeof bytes);
        if (got < 0 && os::last_call_would_block()) {
          still.push_back(a);
          continue;
        }
        outcome = got > 0 ? Outcome::reached : Outcome::closed;
      } else if (now >= a.deadline_us) {
        outcome = a.connected ? Outcome::silent : Outcome::timed_out;
      } else {
        still.push_back(a);
        continue;
      }
      os::close_socket(a.fd);
    }
    running.swap(still);
  }
  for (const Attempt& a : running) {
    outcomes[a.index] = Outcome::untried;
    os::close_socket(a.fd);
  }
  return outcomes;
}

}  // namespace

FrontProbeLimits FrontProbeLimits::from_environment(LibraryLog log) {
  FrontProbeLimits l;
  l.front_wait_ms = static_cast<int>(env_limit(kFrontWaitVariable, kDefaultFrontWaitMs, 1, 60'000, log));
  l.total_wait_ms = static_cast<int>(env_limit(kTotalWaitVariable, kDefaultTotalWaitMs, 0, 600'000, log));
  l.max_fronts = static_cast<int>(env_limit(kMaxFrontsVariable, kDefaultMaxFronts, 1, 100'000, log));
  return l;
}

ChosenFronts choose_fronts(const std::vector<std::string>& fronts, const FrontProbeLimits& limits, bool probe_first,
                           LibraryLog log, const std::atomic<bool>* cancel) {
  ChosenFronts chosen;
  const std::size_t cap = static_cast<std::size_t>(std::max(limits.max_fronts, 1));
  const bool probing = probe_first && limits.total_wait_ms > 0 && !fronts.empty();
  const std::uint64_t begin = KirvBase::now_us();
  const std::vector<Outcome> outcomes =
      probing ? probe(fronts, limits, cancel) : std::vector<Outcome>(fronts.size(), Outcome::untried);
  const auto waited_ms = static_cast<unsigned long long>((KirvBase::now_us() - begin) / 1000);

  // Fronts that greeted first, then those that may yet, then those that
  // took a connection and said nothing or closed it (half-dead: they keep a
  // client that connects without a login answer) and those that name no
  // front, up to the cap; the list keeps the answer's order.
  std::vector<bool> keep(fronts.size(), false);
  std::size_t kept = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < fronts.size() && kept < cap; ++i) {
      if (keep[i]) continue;
      if (pass == 0 && outcomes[i] != Outcome::reached) continue;
      if (pass == 1 && (outcomes[i] == Outcome::unusable || outcomes[i] == Outcome::silent ||
                        outcomes[i] == Outcome::closed))
        continue;
      keep[i] = true;
      ++kept;
    }
  }
  std::size_t reached = 0, silent = 0, closed = 0, refused = 0, timed_out = 0, untried = 0, unusable = 0;
  for (std::size_t i = 0; i < fronts.size(); ++i) {
    switch (outcomes[i]) {
      case Outcome::reached: ++reached; break;
      case Outcome::silent: ++silent; break;
      case Outcome::closed: ++closed; break;
      case Outcome::refused: ++refused; break;
      case Outcome::timed_out: ++timed_out; break;
      case Outcome::unusable: ++unusable; break;
      default: ++untried; break;
    }
    if (!keep[i]) continue;
    if (chosen.first_reached < 0 && outcomes[i] == Outcome::reached)
      chosen.first_reached = static_cast<int>(chosen.fronts.size());
    chosen.fronts.push_back(fronts[i]);
  }
  // Said when the first connection passes fronts over, or has none to go to.
  if (probing && (chosen.first_reached != 0 || reached == 0)) {
    log("name server: %zu front(s) listed; in %llu ms %zu greeted, %zu took a connection and stayed silent, %zu "
        "closed it at once, %zu refused, %zu did not answer the connect, within %d ms each; %zu not tried, "
        "%zu unusable",
        fronts.size(), waited_ms, reached, silent, closed, refused, timed_out, limits.front_wait_ms, untried,
        unusable);
  }
  if (kept < fronts.size()) {
    std::string skipped;
    std::size_t named = 0;
    for (std::size_t i = 0; i < fronts.size(); ++i) {
      if (keep[i]) continue;
      if (named++ < 4) skipped += (skipped.empty() ? "" : ", ") + fronts[i];
    }
    log("name server: %zu of %zu front(s) kept (the most an answer may add); skipped %s%s", kept, fronts.size(),
        skipped.c_str(), named > 4 ? (" and " + std::to_string(named - 4) + " more").c_str() : "");
  }
  return chosen;
}

}  // namespace KIRVJQAPI
