// Public. Other programs: run one and wait for its end (with or without a
// limit), start one detached from the very bytes of an open file, and this
// process's own id.
// Thread contract: every function may be called from any thread;
// g_detach_fork is set by tests only, while nothing starts a program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "files.h"

namespace orv::process {

// Runs program with args and waits for it: its exit status, -1 when it can't
// start or ends by a signal.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);

// The same within timeout; past it the program is asked to end (and ended
// 2 s later) and the answer is kTimedOut.
constexpr int kTimedOut = -1000;
int run_and_wait_for(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout);

// Starts the program held by the open file in a session of its own, not as a
// child anybody waits for; argv0 is only its name in its argument list. A
// script's interpreter reads it through the descriptor, which the start keeps
// open for it. False, with the reason in why, when it could not be started.
bool start_detached(const files::File& program, const std::string& argv0, const std::vector<std::string>& args,
                    std::string& why);

// The fork that detaches the program; a test makes it fail (-1 with errno
// set) to see the failure reported.
using ForkFunction = int (*)();
int system_fork();
extern ForkFunction g_detach_fork;

int current_process_id();

}  // namespace orv::process
