// Public. The single-instance guard: one desk per user and working directory.
// A lock file named after the application, the user id and a hash of the
// directory's real path, held with flock for the life of the object (and so
// released when the process ends, however it ends).
// Thread contract: one object per thread.
#pragma once

#include <string>

namespace orv::desk {

class InstanceLock {
 public:
  // lock_dir: where lock files live; empty means $XDG_RUNTIME_DIR, else /tmp.
  InstanceLock(const std::string& name, const std::string& work_dir, const std::string& lock_dir = "");
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this object holds the lock; false when another instance does.
  bool acquired() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace orv::desk
