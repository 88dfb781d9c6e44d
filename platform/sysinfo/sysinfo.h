// Public. Identifiers of the local machine, each empty where the machine does
// not allow reading it. Stateless: any thread, any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::sysinfo {

// 6-byte hardware address of the first non-loopback adapter in the system's
// adapter list, as 12 upper-case hex digits.
std::string first_mac_address();

// What a volume query of the root file system reports.
struct VolumeInfo {
  std::uint64_t serial = 0;         // file-system id
  long max_component_length = 0;
  long flags = 0;
  std::string file_system;          // e.g. "ext4"
};
bool root_volume_info(VolumeInfo& out);

// Serial of a 512-byte ATA IDENTIFY block: words 10 to 19, each word's high
// byte first, with every NUL and blank dropped. Empty for a short block.
std::string identify_serial(const std::uint8_t* block, std::size_t size);

// Sends IDENTIFY (or IDENTIFY PACKET, when the first is refused) to physical
// drive n and decodes its serial; empty without the device or the right.
std::string physical_drive_serial(int drive);

// The mount table's file-system type for the mount point, the last mount of
// it winning; empty when not mounted. `table` is the text of a mounts file.
std::string mount_type_of(const std::string& table, const std::string& mount_point);

}  // namespace orv::sysinfo
