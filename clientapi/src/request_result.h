// Internal. What the request operations of both API libraries return; the
// public headers and READMEs name the same numbers.
// Thread contract: constants.
#pragma once

namespace KIRVJQAPI {

enum RequestResult : int {
  kRequestAccepted = 0,
  // Not now: no session yet (before Init, or before a name server named a
  // front), no connection, or no login where the request needs one. Waiting
  // for OnFrontConnected or OnRspUserLogin cures it.
  kRequestNotReady = -1,
  // The front's order rate (ReqInputOrder, ReqInputOrderAction): not sent.
  kRequestRateLimited = -2,
  // A null record (or a null list of codes with a count): never accepted,
  // whatever the state, so that it is not mistaken for a passing state.
  kRequestBadArgument = -3,
};

}  // namespace KIRVJQAPI
