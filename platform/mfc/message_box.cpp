/*
 * Passes message text to one process-wide sink, or to stderr while none is set. One mutex covers
 * both calling and replacing it, so a replacement waits until a running message is done.
 */
#include "message_box.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

MessageSink& current_sink() {
  static MessageSink sink;
  return sink;
}

}  // namespace

MessageSink SetMessageSink(MessageSink sink) {
  std::lock_guard lock(sink_mutex());
  MessageSink old = std::move(current_sink());
  current_sink() = std::move(sink);
  return old;
}

int AfxMessageBox(const char* text, UINT type) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(text ? text : "", type);
  } else {
    std::fprintf(stderr, "%s\n", text ? text : "");
  }
  return IDOK;
}
