// Public. Identifiers of the local machine, each empty where the machine does
// not allow reading it. Stateless: any thread, any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::sysinfo {

// 6-byte hardware address of the first non-loopback adapter in the system's
// adapter list, as 12 upper-case hex digits.
std::string first_mac_address();

// This machine's host name; empty when the system gives none.
std::string host_name();

// The first IPv4 address the resolver gives for name, dotted; empty when it
// gives none. May wait on the resolver.
std::string ipv4_of_host(const std::string& name);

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

// The IDENTIFY interface of a disk: its 256 IDENTIFY words (strings hold two
// characters a word, the first in the high byte), through the kernel's
// identity call (HDIO_GET_IDENTITY), which needs no special right. False,
// with words untouched, when the device cannot be opened or keeps no
// identity (not an ATA disk: NVMe, virtio and most USB bridges say so).
bool identify_words_of(const std::string& device, std::uint16_t (&words)[256]);
// The same for physical disk `drive` (0 is the first): /dev/sd<a+drive>,
// then /dev/hd<a+drive>. False for a drive out of 0..25.
bool identify_words(int drive, std::uint16_t (&words)[256]);

// The disk serials the kernel shows below sys_root (normally "/sys"), trimmed
// and in the order found: NVMe controllers (class/nvme/*/serial) first, then
// block devices (block/*/device/serial, block/*/serial). Empty ones are left
// out; an empty list when there is none.
std::vector<std::string> sysfs_disk_serials(const std::string& sys_root = "/sys");

// The mount table's file-system type for the mount point, the last mount of
// it winning; empty when not mounted. `table` is the text of a mounts file.
std::string mount_type_of(const std::string& table, const std::string& mount_point);

}  // namespace orv::sysinfo
