#include "flow_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "api_common.h"

namespace KIRVJQAPI {

FlowFile::Opened FlowFile::open(const std::string& path, std::string& error) {
  close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open flow file " + path + ": " + std::strerror(errno);
    return Opened::kCannotOpen;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = "flow file " + path + " is in use by another API object or process";
    ::close(fd);
    return Opened::kInUse;
  }
  m_fd = fd;
  m_path = path;
  m_failing = false;
  return Opened::kYes;
}

void FlowFile::close() {
  if (m_fd >= 0) ::close(m_fd);  // also drops the lock
  m_fd = -1;
}

bool FlowFile::read(char trading_day[9], int& sequence) const {
  char record[kRecordSize];
  if (m_fd < 0 || ::pread(m_fd, record, sizeof record, 0) != kRecordSize) return false;
  std::memcpy(trading_day, record, 9);
  trading_day[8] = '\0';
  std::int32_t value;
  std::memcpy(&value, record + 9, sizeof value);
  sequence = value;
  return true;
}

bool FlowFile::write(const char trading_day[9], int sequence) {
  if (m_fd < 0) return false;
  char record[kRecordSize];
  std::memcpy(record, trading_day, 9);
  const std::int32_t value = sequence;
  std::memcpy(record + 9, &value, sizeof value);
  if (::pwrite(m_fd, record, sizeof record, 0) == kRecordSize) {
    m_failing = false;
    return true;
  }
  if (!m_failing) api_log("cannot write flow file %s: %s", m_path.c_str(), std::strerror(errno));
  m_failing = true;
  return false;
}

}  // namespace KIRVJQAPI
