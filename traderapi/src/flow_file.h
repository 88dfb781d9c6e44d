// Internal. One flow file ("private.flow" or "public.flow"): 13 bytes at
// offset 0, the trading day (char[9]) and the sequence of the last package
// dispatched (int32, little-endian); anything after them is left alone.
//
// The file is held under an exclusive advisory lock while open, so a second
// API object or process on the same flow directory is refused instead of
// overwriting it. Each write goes to the operating system at once (no user
// buffer), so a process that dies loses at most the package being handled.
// Thread contract: one thread at a time (the callback thread).
#pragma once

#include <string>

#include "files.h"

namespace KIRVJQAPI {

class FlowFile {
 public:
  static constexpr int kRecordSize = 13;

  FlowFile() = default;
  ~FlowFile() { close(); }
  FlowFile(const FlowFile&) = delete;
  FlowFile& operator=(const FlowFile&) = delete;

  enum class Opened {
    kYes,
    kCannotOpen,  // missing or unwritable directory, not a file, ...
    kInUse,       // locked by another API object or process
  };
  // Opens (creating when missing) and locks. Anything but kYes comes with
  // the reason in error.
  Opened open(const std::string& path, std::string& error);
  void close();
  bool is_open() const { return m_file.is_open(); }

  // False when the file holds fewer than 13 bytes.
  bool read(char trading_day[9], int& sequence) const;
  // False when the write failed (logged once per failure run).
  bool write(const char trading_day[9], int sequence);

 private:
  orv::files::File m_file;
  bool m_failing = false;
  std::string m_path;
};

}  // namespace KIRVJQAPI
