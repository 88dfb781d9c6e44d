/*
 * Builds the lock path and tries once, without waiting, to lock it. m_fd is set only after both
 * open and flock succeed, so a lock file that can't be opened also leaves the object without the
 * lock.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace orv::desk {

InstanceLock::InstanceLock(const std::string& name, const std::string& work_dir, const std::string& lock_dir) {
  char real[PATH_MAX];
  std::string dir = ::realpath(work_dir.c_str(), real) ? std::string(real) : work_dir;
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : dir) h = (h ^ c) * 1099511628211ULL;
  std::string where = lock_dir;
  if (where.empty()) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    where = run && *run ? run : "/tmp";
  }
  char file[96];
  std::snprintf(file, sizeof file, "/%s-%u-%016llx.lock", name.c_str(), static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(h));
  m_path = where + file;
  int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  m_fd = fd;
}

InstanceLock::~InstanceLock() {
  // Closing the descriptor drops the lock; the file itself stays on disk for the next instance to
  // open.
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace orv::desk
