// Public. DeskContext: everything the desk keeps process-wide (the desk's
// "globals"), in one object a test can build fresh. The desk builds one at
// start and keeps it until exit.
//
// Thread contract: the members say which lock or atomic guards them; the
// context itself is built and destroyed on the GUI thread, after every thread
// that uses it has ended.
#pragma once

#include <memory>
#include <string>

#include "desk_clock.h"
#include "desk_config.h"
#include "desk_log.h"
#include "desk_path.h"
#include "md_adapter.h"

namespace orv::desk {

class DeskContext {
 public:
  // base_dir: the desk's working directory (where config.ini, log\, jy\ live).
  DeskContext(std::string base_dir, DeskClock& clock);
  ~DeskContext();
  DeskContext(const DeskContext&) = delete;
  DeskContext& operator=(const DeskContext&) = delete;

  // A desk path (".\LOG\X.LOG") as a file-system path under the base.
  std::string path(const std::string& desk_path) const { return resolve_path(m_base, desk_path); }
  const std::string& base() const { return m_base; }

  DeskClock& clock() { return m_clock; }
  std::string stamp() { return m_clock.now().stamp(); }
  // Appends one complete line (time stamp and CR LF included) to the log queue.
  void log(std::string line) { log_queue.push(std::move(line)); }

  DeskConfig config;
  LogQueue log_queue;
  MdSide md{*this};

 private:
  std::string m_base;
  DeskClock& m_clock;
};

}  // namespace orv::desk
