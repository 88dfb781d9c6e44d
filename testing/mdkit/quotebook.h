// Test kit, public to tests, benchmarks and the kit's programs. The quote
// book of the loopback market-data front and the multicast feeder: codes,
// names and previous closes, and the records a tick makes of them.
//
// Thread contract: a QuoteBook is read-only once loaded; the functions are
// pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvex_records.h"

namespace KirvTest {

struct Quote {
  char exchange = '1';
  std::string code;
  std::string name;  // as the file holds it
  double pre_close = 0;
};

// Lines "exchange,code,name,pre_close"; '#' starts a comment, and a UTF-8
// byte-order mark at the start is skipped. False with error "PATH:LINE: why"
// for a line that does not parse or whose previous close is no price a
// trading system has: not a number, infinite, or below the contract's tick
// (contracts.h), 0 and negative closes too; and with one naming the path
// for a folder or a file that cannot be opened. Nothing is half loaded.
bool load_quote_book(const std::string& path, std::vector<Quote>& out, std::string& error);
// n made-up codes, alternating between the exchanges: "1" + 7 digits or
// "9" + 7 digits.
std::vector<Quote> generated_book(int n);
// The folder of the book the repository carries.
std::string default_quote_book();

// The whole record of quote at tick: every member set, prices moving with
// the tick. TradingCount carries counter (a feeder's sequence), PERatio2
// the sender's clock in microseconds (for latency), both free to overwrite.
QvexMarketDataField quote_record(const Quote& quote, std::uint64_t tick);

}  // namespace KirvTest
