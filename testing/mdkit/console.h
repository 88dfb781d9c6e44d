// Test kit, public to the kit's programs. A program's console: whole lines
// from standard input, taken only when bytes wait there, so that the
// program's own loop (quotes at a rate, a signal to end) never blocks on it.
//
// Thread contract: one thread uses it, the program's main loop.
#pragma once

#include <iostream>
#include <string>

namespace KirvTest {

class ConsoleLines {
 public:
  // Made before anything reads standard input: the stream then reads with a
  // buffer of its own, which can tell how many bytes wait.
  ConsoleLines() { std::ios::sync_with_stdio(false); }

  // The next line once its first bytes are there (the rest of a line that
  // has begun is waited for: writers write a line at a time); false when
  // nothing waits or the input has ended.
  bool next(std::string& line) {
    if (!std::cin || std::cin.rdbuf()->in_avail() <= 0) return false;
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
};

}  // namespace KirvTest
