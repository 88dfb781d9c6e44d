// The scripted simulator mode.
#include <cstring>
#include <map>
#include <vector>

#include "zqm_engine.h"
#include "zqm_modes.h"
#include "zqmapi/ZqmSimulator.h"

namespace KIRVLEV1API {
namespace {

// Copies at most N - 1 bytes and ends the field with a NUL: "abcdef" into a char[4] leaves "abc".
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// m_state guards the simulated front; it is taken before the engine's queue
// lock and never held by the library thread while a callback runs.
class SimApi final : public ZqmEngine, public ZqmSimulator {
 public:
  void Init() override {
    start_thread();
    std::lock_guard<std::mutex> lock(m_state);
    m_started = true;
    // With the front down nothing is queued here; m_started then lets a later
    // set_front_available(true) make the connection.
    if (m_available) connect_locked();
  }
  int ReqUserLogin(CKIRVQvexZqmReqUserLoginField* login, int requestID) override {
    std::lock_guard<std::mutex> lock(m_state);
    if (!m_connected) return -1;
    CKIRVQvexZqmReqUserLoginField answer{};
    // The last byte stays zero from the initialiser, so UserID is terminated even when the caller
    // filled the whole field.
    if (login) std::memcpy(answer.UserID, login->UserID, sizeof answer.UserID - 1);
    m_logins.emplace_back(answer.UserID);
    CKIRVQvexZqmRspInfoField info{};
    // The result is fixed as the request is made: a later set_login_result changes the next login,
    // not this one.
    info.ErrorID = m_login_error;
    put(info.ErrorMsg, m_login_message);
    // The lambda holds copies because the caller's record may be gone when the library thread runs
    // it; mutable lets it pass them by non-const pointer.
    deliver([answer, info, requestID](CKIRVQvexZqmSpi& spi) mutable {
      spi.OnRspUserLogin(&answer, info.ErrorID ? &info : nullptr, requestID, true);
    });
    return 0;
  }
  int ReqUserLogout(CKIRVQvexZqmUserLogoutField* logout, int requestID) override {
    std::lock_guard<std::mutex> lock(m_state);
    if (!m_connected) return -1;
    CKIRVQvexZqmUserLogoutField copy{};
    if (logout) std::memcpy(&copy, logout, sizeof copy);
    deliver([copy, requestID](CKIRVQvexZqmSpi& spi) mutable { spi.OnRspUserLogout(&copy, nullptr, requestID, true); });
    return 0;
  }
  int SubscribeMarketData(char** codes, int count, char exchange) override {
    std::lock_guard<std::mutex> lock(m_state);
    if (!m_connected) return -1;
    // With null codes, or a count of zero or less, nothing is queued and the result is still 0.
    for (int i = 0; i < count && codes; ++i) {
      std::string code = codes[i] ? codes[i] : "";
      // Noted before the failure lookup, so a refused code is listed too: "bad" on '2' gives
      // "bad_2".
      m_subscriptions.push_back(code + "_" + exchange);
      CKIRVQvexZqmSpecificSecurityField sec{};
      sec.ExchangeID = exchange;
      put(sec.SecurityID, code);
      CKIRVQvexZqmRspInfoField info{};
      // Failures are keyed by the code alone, whatever the exchange.
      auto fail = m_sub_failures.find(code);
      if (fail != m_sub_failures.end()) {
        info.ErrorID = fail->second.first;
        put(info.ErrorMsg, fail->second.second);
      }
      // Each code gets its own answer; for three codes last is false, false, true.
      bool last = i == count - 1;
      deliver([sec, info, last](CKIRVQvexZqmSpi& spi) mutable {
        spi.OnRspSubMarketData(&sec, info.ErrorID ? &info : nullptr, 0, last);
      });
    }
    return 0;
  }

  // Turning the front off leaves a standing connection alone but keeps drop_connection from
  // reconnecting. Turning it on connects at once if Init has run.
  void set_front_available(bool available) override {
    std::lock_guard<std::mutex> lock(m_state);
    m_available = available;
    if (available && m_started) connect_locked();
  }
  void drop_connection(int reason) override {
    std::lock_guard<std::mutex> lock(m_state);
    if (!m_connected) return;
    m_connected = false;
    // Queued under m_state ahead of any reconnect, so the spi sees the disconnect first and the
    // new connection after it.
    deliver([reason](CKIRVQvexZqmSpi& spi) { spi.OnFrontDisconnected(reason); });
    if (m_available) connect_locked();
  }
  void set_login_result(int errorID, const std::string& message) override {
    std::lock_guard<std::mutex> lock(m_state);
    m_login_error = errorID;
    m_login_message = message;
  }
  void fail_subscription(const std::string& code, int errorID, const std::string& message) override {
    std::lock_guard<std::mutex> lock(m_state);
    m_sub_failures[code] = {errorID, message};
  }
  // Looks at neither the connection nor the subscriptions, so a test can push a quote at any point
  // before Release. The quote is copied and the caller may reuse its own.
  void push_quote(const CKIRVQvexZqmMarketDataField& quote, bool alt) override {
    CKIRVQvexZqmMarketDataField copy = quote;
    deliver([copy, alt](CKIRVQvexZqmSpi& spi) mutable {
      if (alt)
        spi.OnRtnMarketDataAlt(&copy);
      else
        spi.OnRtnMarketData(&copy);
    });
  }
  bool wait_delivered(int timeout_ms) override { return wait_idle(timeout_ms); }
  bool connected() const override {
    std::lock_guard<std::mutex> lock(m_state);
    return m_connected;
  }
  std::vector<std::string> logins() const override {
    std::lock_guard<std::mutex> lock(m_state);
    return m_logins;
  }
  std::vector<std::string> subscriptions() const override {
    std::lock_guard<std::mutex> lock(m_state);
    return m_subscriptions;
  }
  std::string front() const override { return front_text(); }

 private:
  // Call with m_state held. The flag is set as the event is queued, so requests are accepted even
  // before OnFrontConnected has run.
  void connect_locked() {
    if (m_connected) return;
    m_connected = true;
    deliver([](CKIRVQvexZqmSpi& spi) { spi.OnFrontConnected(); });
  }

  mutable std::mutex m_state;
  bool m_available = true;
  bool m_started = false;
  bool m_connected = false;
  int m_login_error = 0;
  std::string m_login_message;
  std::vector<std::string> m_logins;
  std::vector<std::string> m_subscriptions;
  std::map<std::string, std::pair<int, std::string>> m_sub_failures;
};

}  // namespace

CKIRVQvexZqmApi* make_simulator() { return new SimApi(); }

// A cast across the two bases of SimApi; it gives null for an api object of another mode.
ZqmSimulator* ZqmSimulatorOf(CKIRVQvexZqmApi* api) { return dynamic_cast<ZqmSimulator*>(api); }

}  // namespace KIRVLEV1API
