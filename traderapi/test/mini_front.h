// Test helper: a small trading front on the loopback peer. It answers the
// login (account "u1", password "pw"; any other password gives 12400), echoes
// every other request with TID + 1 and an error leaf, and keeps a private flow
// the test appends to. Requests are recorded by the peer.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qvex_records.h"
#include "qvexpeer.h"
#include "qvex_packages.h"

namespace KirvTest {

struct LoginScript {
  char trading_day[9] = "20261214";
  int private_count = 0;
  int public_count = 0;
  int rates[6] = {0, 0, 0, 0, 0, 0};
  int front_id = 1;
};

// The first leaf of a request package: its TID and payload.
inline std::uint16_t leaf_tid(const ReceivedPackage& p) {
  std::uint16_t tid;
  std::memcpy(&tid, p.bytes.data() + 8 + 8 + 2, 2);
  return tid;
}
inline std::string leaf_payload(const ReceivedPackage& p) {
  std::uint16_t length;
  std::memcpy(&length, p.bytes.data() + 8 + 8 + 4, 2);
  return p.bytes.substr(8 + 8 + 8, length);
}
inline std::uint16_t package_tid(const ReceivedPackage& p) {
  std::uint16_t tid;
  std::memcpy(&tid, p.bytes.data() + 8 + 2, 2);
  return tid;
}

// A leaf holding one record.
template <class T>
Leaf as_leaf(const T& record) {
  return Leaf{T::kTid, std::string(reinterpret_cast<const char*>(&record), sizeof record)};
}

inline Leaf rsp_info(int id, const char* msg = "") {
  QvexRspInfoField e{};
  e.ErrorID = id;
  std::strncpy(e.ErrorMsg, msg, sizeof e.ErrorMsg - 1);
  return as_leaf(e);
}

class MiniFront {
 public:
  explicit MiniFront(QvexPeer::Options options = {}) : peer(options) {
    peer.set_request_handler([this](QvexPeer& p, const ReceivedPackage& r) { answer(p, r); });
  }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(peer.port()); }

  void set_login(const LoginScript& script) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_login = script;
  }
  // Answers stop (requests are still recorded).
  void set_answering(bool on) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_answering = on;
  }
  // An order report on the private flow with OrderRef = ref; returns its sequence.
  std::uint32_t add_private_report(int ref, const char* trade_id = "") {
    QvexOrderTradeField w{};
    w.OrderRef = ref;
    std::strcpy(w.LastTradeID, trade_id);
    w.ExchangeID = '1';
    return peer.publish(2, KirvBase::pkg::kRtnOrderTrade, {as_leaf(w)});
  }
  // Reports 1..count on the private flow and a login answer that counts
  // them; returns that script, for changes later.
  LoginScript add_private_reports(int count) {
    for (int ref = 1; ref <= count; ++ref) add_private_report(ref);
    LoginScript script;
    script.private_count = count;
    set_login(script);
    return script;
  }
  std::vector<ReceivedPackage> requests_with(std::uint16_t tid) const {
    std::vector<ReceivedPackage> out;
    for (auto& r : peer.requests())
      if (package_tid(r) == tid) out.push_back(r);
    return out;
  }

  QvexPeer peer;

 private:
  void answer(QvexPeer& p, const ReceivedPackage& r) {
    LoginScript login;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (!m_answering) return;
      login = m_login;
    }
    const std::uint16_t tid = package_tid(r);
    const std::string payload = leaf_payload(r);
    if (tid == KirvBase::pkg::kReqUserLogin) {
      QvexReqUserLoginField req{};
      std::memcpy(&req, payload.data(), std::min(payload.size(), sizeof req));
      QvexRspUserLoginField rsp{};
      std::strcpy(rsp.TradingDay, login.trading_day);
      std::strcpy(rsp.UserID, req.LogInAccount);
      rsp.FrontID = login.front_id;
      rsp.SessionID = 100 + ++m_sessions;
      rsp.PrivateFlowCount = login.private_count;
      rsp.PublicFlowCount = login.public_count;
      rsp.RequestID = req.RequestID;
      rsp.OrderInsertCommFlux = login.rates[0];
      rsp.OrderActionCommFlux = login.rates[1];
      rsp.SSEOrderInsertCommFlux = login.rates[2];
      rsp.SSEOrderActionCommFlux = login.rates[3];
      rsp.SZSEOrderInsertCommFlux = login.rates[4];
      rsp.SZSEOrderActionCommFlux = login.rates[5];
      const bool ok = std::strcmp(req.Password, "pw") == 0;
      p.publish(1, KirvBase::pkg::kRspUserLogin, {as_leaf(rsp), ok ? rsp_info(0) : rsp_info(12400, "wrong password")});
      return;
    }
    // Everything else: the request's leaf back under TID + 1.
    p.publish(1, static_cast<std::uint16_t>(tid + 1), {Leaf{leaf_tid(r), payload}, rsp_info(0)});
  }

  mutable std::mutex m_mu;
  LoginScript m_login;
  bool m_answering = true;
  int m_sessions = 0;
};

}  // namespace KirvTest
