// Internal. The market-data library's log lines: standard error by default;
// tests install a sink to see what was reported.
// Thread contract: md_log may be called from any thread; set_md_log_sink
// only while no other thread logs.
#pragma once

#include <functional>
#include <string>

namespace KIRVJQAPI {

void md_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Null restores standard error.
void set_md_log_sink(std::function<void(const std::string& line)> sink);

}  // namespace KIRVJQAPI
