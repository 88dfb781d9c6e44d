// Public. The wake-up interface that a flow calls after every append.
// Thread contract: inform() is called on whatever thread appended, possibly
// under that thread's own locks and the flow's producer lock, so an
// implementation must neither block nor take a lock.
#pragma once

namespace KirvBase {

class Inform {
 public:
  virtual ~Inform() = default;
  // Something the implementer waits for has happened; wake asks it to cut a
  // wait short.
  virtual void inform(const bool& wake) = 0;

 protected:
  Inform() = default;
  Inform(const Inform&) = default;
  Inform& operator=(const Inform&) = default;
};

}  // namespace KirvBase
