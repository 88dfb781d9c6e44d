/*
 * Reads identifiers of the local machine from libc calls, /proc, drive ioctls and sysfs. Parsing
 * is kept apart from reading: mount_type_of() works on the text of a table and identify_serial()
 * on a block of bytes, so both run without the real source. A drive can be asked in two ways, by
 * sending it the identify command or by asking the kernel for the identity. No state is kept
 * between calls.
 */
#include "sysinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/hdreg.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace orv::sysinfo {

std::string first_mac_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An adapter without an address has a null ifa_addr, which must be ruled out before the family
    // is read. AF_PACKET entries are the ones that carry the hardware address.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || (it->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (link->sll_halen != 6) continue;
    bool all_zero = true;
    for (int i = 0; i < 6; ++i) all_zero = all_zero && link->sll_addr[i] == 0;
    if (all_zero) continue;
    // Room for 12 digits and the closing NUL: the bytes 02 42 AC 11 00 02 give "0242AC110002".
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", link->sll_addr[0], link->sll_addr[1],
                  link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
    return text;
  }
  return {};
}

std::string mount_type_of(const std::string& table, const std::string& mount_point) {
  std::istringstream lines(table);
  std::string line, found;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    // A later match overwrites an earlier one, and a line with fewer than three fields is skipped.
    // The point is compared as written in the table, where a blank in a path stands as \040.
    if (fields >> device >> point >> type && point == mount_point) found = type;
  }
  return found;
}

bool root_volume_info(VolumeInfo& out) {
  struct statvfs st {};
  if (::statvfs("/", &st) != 0) return false;
  std::ifstream mounts("/proc/self/mounts");
  std::stringstream table;
  table << mounts.rdbuf();
  out.serial = st.f_fsid;
  out.max_component_length = static_cast<long>(st.f_namemax);
  out.flags = static_cast<long>(static_cast<int>(st.f_flag));
  // When the mount table can't be read the type is empty, but the call still succeeds.
  out.file_system = mount_type_of(table.str(), "/");
  return true;
}

std::string identify_serial(const std::uint8_t* block, std::size_t size) {
  if (!block || size < 512) return {};
  std::string serial;
  // Words 10 to 19 are bytes 20 to 39. The high byte is the second of each pair, so 'D' at 20 and
  // 'W' at 21 read as "WD".
  for (int word = 10; word < 20; ++word) {
    for (std::uint8_t byte : {block[word * 2 + 1], block[word * 2]}) {
      if (byte != 0 && byte != ' ') serial += static_cast<char>(byte);
    }
  }
  return serial;
}

std::string physical_drive_serial(int drive) {
  // One letter names the drive: 0 is /dev/sda and 25 is /dev/sdz.
  if (drive < 0 || drive >= 26) return {};
  char path[16];
  std::snprintf(path, sizeof path, "/dev/sd%c", 'a' + drive);
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string serial;
  for (std::uint8_t command : {std::uint8_t{0xEC}, std::uint8_t{0xA1}}) {
    // HDIO_DRIVE_CMD: 4 bytes of command registers, then the sector read.
    std::array<std::uint8_t, 4 + 512> args{};
    args[0] = command;
    // Asks for one sector of data, which is the 512 bytes that args holds after its 4-byte header.
    args[3] = 1;
    if (::ioctl(fd, HDIO_DRIVE_CMD, args.data()) == 0) {
      // The first accepted command ends the search, even if the serial it gives is blank.
      serial = identify_serial(args.data() + 4, 512);
      break;
    }
  }
  ::close(fd);
  return serial;
}

bool identify_words_of(const std::string& device, std::uint16_t (&words)[256]) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The identity is 256 words in host order, as the drive gave them.
  std::array<std::uint16_t, 256> answer{};
  const bool ok = ::ioctl(fd, HDIO_GET_IDENTITY, answer.data()) == 0;
  ::close(fd);
  // The ioctl fills a local array, so a failing call can't leave words half written.
  if (ok) std::copy(answer.begin(), answer.end(), words);
  return ok;
}

bool identify_words(int drive, std::uint16_t (&words)[256]) {
  if (drive < 0 || drive >= 26) return false;
  for (const char* prefix : {"/dev/sd", "/dev/hd"}) {
    if (identify_words_of(prefix + std::string(1, static_cast<char>('a' + drive)), words)) return true;
  }
  return false;
}

std::string host_name() {
  char name[256] = {};
  // The last byte is held back and stays 0, because a name cut to fit may come without its NUL.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ipv4_of_host(const std::string& name) {
  addrinfo hints{};
  // Limits the answer to IPv4, which the cast to sockaddr_in below relies on; "::1" therefore
  // gives an empty result.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0 || !answer) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(answer, &::freeaddrinfo);
  const auto* address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  // The address is stored in network order, so its bytes in memory already stand in reading order
  // on any host: 127, 0, 0, 1.
  const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

namespace {

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  // For "  Z1D2E3F4  " b is 2 and the last non-blank is at 9, so 9 - 2 + 1 = 8 characters are
  // kept.
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Entry names of a folder, sorted, so the order does not depend on the file system.
std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> sysfs_disk_serials(const std::string& sys_root) {
  std::vector<std::string> serials;
  const struct {
    const char* folder;
    std::vector<const char*> leaves;
  } places[] = {{"/class/nvme/", {"/serial"}}, {"/block/", {"/device/serial", "/serial"}}};
  for (const auto& place : places) {
    const std::string folder = sys_root + place.folder;
    for (const std::string& name : entries_of(folder)) {
      for (const char* leaf : place.leaves) {
        std::ifstream f(folder + name + leaf);
        std::string line;
        // Only the first line counts. A missing or blank file falls through to the next leaf, and
        // the break allows one serial per entry; equal serials from different entries are all
        // kept.
        if (f && std::getline(f, line) && !(line = trimmed(line)).empty()) {
          serials.push_back(line);
          break;
        }
      }
    }
  }
  return serials;
}

}  // namespace orv::sysinfo
