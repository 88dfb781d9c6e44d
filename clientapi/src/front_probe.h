// Internal. The fronts a name server's answer lists, as both API libraries
// take them: at most FrontProbeLimits::max_fronts of them, and, before the
// first connection, a test connection to each (many at once, each for at
// most front_wait_ms, all for at most total_wait_ms) so that the object
// starts with a front that greeted it. Tried one after another, an answer
// that lists hundreds of dead fronts before the live one would hold the
// first connection back for many minutes. Fronts that are left out are
// logged.
//
// A front greets when it sends its first bytes (a front subscribes to the
// client's requests as soon as it is connected; the probe sends the
// client's own first package, its subscription of the dialog flow from 0,
// to any that waits for it). One that takes the connection and says nothing
// within front_wait_ms, or closes it at once, is half-dead: it comes after
// the fronts not yet known to be so. A front that greets and then never
// answers a login cannot be told from a live one without logging in; the
// login watch (dialog_session.h) moves on from it. Each test connection is
// closed once its outcome is known.
//
// Thread contract: plain functions and values; choose_fronts blocks its
// caller for at most total_wait_ms (less when `cancel` turns true).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "env_limit.h"

namespace KIRVJQAPI {

struct FrontProbeLimits {
  static constexpr int kDefaultFrontWaitMs = 500;
  static constexpr int kDefaultTotalWaitMs = 3000;
  static constexpr int kDefaultMaxFronts = 64;
  static constexpr const char* kFrontWaitVariable = "JQAPI_NAME_SERVER_FRONT_WAIT_MS";
  static constexpr const char* kTotalWaitVariable = "JQAPI_NAME_SERVER_TOTAL_WAIT_MS";
  static constexpr const char* kMaxFrontsVariable = "JQAPI_NAME_SERVER_FRONTS";
  // Connects under way at once.
  static constexpr int kParallel = 64;

  int front_wait_ms = kDefaultFrontWaitMs;
  int total_wait_ms = kDefaultTotalWaitMs;  // 0: no probe
  int max_fronts = kDefaultMaxFronts;

  static FrontProbeLimits from_environment(LibraryLog log);
};

struct ChosenFronts {
  std::vector<std::string> fronts;  // in the answer's order
  int first_reached = -1;           // index in fronts of the first that greeted; -1: none (or no probe)
};

// fronts: the answer's address texts, in its order. probe: try them first
// (otherwise only the bound applies). Fronts that greeted are kept first,
// half-dead ones last; the rest fill the list between, in answer order.
ChosenFronts choose_fronts(const std::vector<std::string>& fronts, const FrontProbeLimits& limits, bool probe,
                           LibraryLog log, const std::atomic<bool>* cancel = nullptr);

}  // namespace KIRVJQAPI
