// Internal. The logic of the desk's small dialogs, kept out of the widgets:
// the confirmation dialog's button rule, the agreement text and countdown,
// and the spoken-alarm gate. Plain C++; thread contracts per class.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace desk {

// The market-order confirmation: which button Enter presses, which has the
// focus, and what the price field shows, by [TRADE] `wtqrts`.
struct ConfirmSetup {
  bool yes_is_default = true;
  bool focus_on_yes = true;
  std::string price;  // UTF-8
};
ConfirmSetup confirm_setup(int default_button_mode, const std::string& price_text);

// The agreement text from the file's bytes (GBK kept as bytes): every line
// that is not empty, each preceded by "\r\n". A line end may be "\n" or "\r\n".
std::string agreement_text(std::string_view file_bytes);

// The accept button's countdown: the label and whether the button is usable.
// Pure value type.
class AgreementCountdown {
 public:
  explicit AgreementCountdown(int seconds = 3) : m_count(seconds) {}
  // One timer tick; true when the countdown has just ended (stop the timer).
  bool tick();
  bool done() const { return m_count <= 0; }
  std::string label() const;  // UTF-8
  int count() const { return m_count; }

 private:
  int m_count;
};

// The spoken-alarm gate. The frame's timer raises an alarm only when none is
// pending; the alarm's handler releases it on every path (spoken, dropped
// because the link came back, no voice), and so does a poster whose post did
// not reach a window. So one outage can never silence the alarms for good.
//
// Thread contract: any thread.
class AlarmGate {
 public:
  // True when the caller raised the alarm and must now post it.
  bool try_raise() {
    int expected = 0;
    return m_pending.compare_exchange_strong(expected, 1);
  }
  // Raises and posts; a post that fails releases at once. True when posted.
  bool raise_and_post(const std::function<bool()>& post) {
    if (!try_raise()) return false;
    if (post()) return true;
    release();
    return false;
  }
  void release() { m_pending.store(0); }
  int pending() const { return m_pending.load(); }

  // Held by the alarm handler for its whole run; releases on every way out.
  class Handling {
   public:
    explicit Handling(AlarmGate& gate) : m_gate(gate) {}
    ~Handling() { m_gate.release(); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

   private:
    AlarmGate& m_gate;
  };

 private:
  std::atomic<int> m_pending{0};
};

}  // namespace desk
