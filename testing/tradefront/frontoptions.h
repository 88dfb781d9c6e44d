// Test kit, public to the standalone program and its tests. The trading
// front's command line, turned into TradeFrontOptions, and its console.
//
// Thread contract: plain functions; run_front_command calls the front, whose
// operations may come from any thread.
#pragma once

#include <string>
#include <vector>

#include "tradefront.h"

namespace KirvTest {

// Parses argv[1..]; reads the investors file. False with a message on any
// unknown option, missing value or bad value. `quiet` is set by --quiet.
bool parse_front_args(const std::vector<std::string>& args, TradeFrontOptions& out, bool& quiet, std::string& error);

// The usage text of a program that takes these options, named in its
// first line.
std::string front_usage(const std::string& program = "tradefront");

// One console command of the running program (see front_usage); returns
// false on "quit". Replies go to `reply`.
bool run_front_command(TradeFront& front, const std::string& line, std::string& reply);

}  // namespace KirvTest
