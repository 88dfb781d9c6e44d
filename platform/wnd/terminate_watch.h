// Public. An orderly end on the signals that ask a program to stop (SIGTERM,
// SIGINT, SIGHUP): a session that ends or a `kill` then closes the desk as
// its close box does, so the day's files are written, instead of ending the
// process where it stands. The handler only writes the signal's number to a
// pipe; `on_signal` runs later on the GUI thread from the event loop.
// While an object lives those signals no longer end the process at once; the
// destructor puts back the handlers that were there before.
//
// Thread contract: create and destroy on the GUI thread; one object at a time.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace wnd {

class TerminateWatch : public QObject {
 public:
  explicit TerminateWatch(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
  ~TerminateWatch() override;
  TerminateWatch(const TerminateWatch&) = delete;
  TerminateWatch& operator=(const TerminateWatch&) = delete;

  // False when the pipe or a handler could not be set up (the signals then
  // keep their old handling).
  bool active() const { return m_active; }

 private:
  void drain();

  std::function<void(int)> m_on_signal;
  int m_fds[2] = {-1, -1};
  QSocketNotifier* m_notifier = nullptr;
  bool m_active = false;
};

}  // namespace wnd
