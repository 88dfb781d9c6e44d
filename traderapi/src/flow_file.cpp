/*
 * Keeps the trading day and last sequence of a flow in a small locked file, rewritten in place at
 * offset 0, so open must succeed before read or write can.
 */
#include "flow_file.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "api_common.h"

namespace KIRVJQAPI {

FlowFile::Opened FlowFile::open(const std::string& path, std::string& error) {
  // Whatever was open is given up first, so a failed open leaves no file held.
  close();
  orv::files::File file = orv::files::open_read_write(path, 0644);
  if (!file.is_open()) {
    error = "cannot open flow file " + path + ": " + orv::files::last_error_text();
    return Opened::kCannotOpen;
  }
  if (!orv::files::try_lock_exclusive(file)) {
    error = "flow file " + path + " is in use by another API object or process";
    return Opened::kInUse;
  }
  m_file = std::move(file);
  m_path = path;
  m_failing = false;
  return Opened::kYes;
}

void FlowFile::close() {
  m_file.close();  // also drops the lock
}

bool FlowFile::read(char trading_day[9], int& sequence) const {
  char record[kRecordSize];
  if (!m_file.is_open() || orv::files::read_at(m_file, record, sizeof record, 0) != kRecordSize) return false;
  std::memcpy(trading_day, record, 9);
  trading_day[8] = '\0';
  std::int32_t value;
  // The number starts at byte 9, which is not aligned for an int32, hence the copy.
  std::memcpy(&value, record + 9, sizeof value);
  sequence = value;
  return true;
}

bool FlowFile::write(const char trading_day[9], int sequence) {
  if (!m_file.is_open()) return false;
  char record[kRecordSize];
  std::memcpy(record, trading_day, 9);
  const std::int32_t value = sequence;
  std::memcpy(record + 9, &value, sizeof value);
  if (orv::files::write_at(m_file, record, sizeof record, 0)) {
    m_failing = false;
    return true;
  }
  if (!m_failing) api_log("cannot write flow file %s: %s", m_path.c_str(), orv::files::last_error_text().c_str());
  // Set until a write succeeds, so a long run of failures logs one line.
  m_failing = true;
  return false;
}

}  // namespace KIRVJQAPI
