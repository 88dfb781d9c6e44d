#include "sysinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace orv::sysinfo;

TEST(SysinfoTest, IdentifySerialTakesWords10To19HighByteFirst) {
  std::array<std::uint8_t, 512> block{};
  // ATA strings hold two characters a word, the first in the high byte:
  // " WD-WX31A" padded with blanks reads back without any blank.
  const char serial[21] = "  WD-WX31A 2B       ";
  for (int i = 0; i < 20; i += 2) {
    block[20 + i] = static_cast<std::uint8_t>(serial[i + 1]);
    block[20 + i + 1] = static_cast<std::uint8_t>(serial[i]);
  }
  block[18] = 'X';  // word 9 is not part of the serial
  block[40] = 'Y';  // nor is word 20
  EXPECT_EQ(identify_serial(block.data(), block.size()), "WD-WX31A2B");

  block[20] = 0;  // NUL bytes are dropped as well
  block[21] = 'Q';
  EXPECT_EQ(identify_serial(block.data(), block.size()).substr(0, 1), "Q");
  EXPECT_EQ(identify_serial(block.data(), 100), "");
}

TEST(SysinfoTest, MountTypeTakesTheLastMountOfThePoint) {
  const std::string table =
      "rootfs / rootfs rw 0 0\n"
      "/dev/sda1 /boot ext2 rw 0 0\n"
      "overlay / overlay rw,relatime 0 0\n";
  EXPECT_EQ(mount_type_of(table, "/"), "overlay");
  EXPECT_EQ(mount_type_of(table, "/boot"), "ext2");
  EXPECT_EQ(mount_type_of(table, "/srv"), "");
}

TEST(SysinfoTest, MachineIdentifiersAreWellFormedOrEmpty) {
  const std::string mac = first_mac_address();
  if (!mac.empty()) {
    ASSERT_EQ(mac.size(), 12u);
    for (char c : mac) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << mac;
  }
  VolumeInfo info;
  ASSERT_TRUE(root_volume_info(info));
  EXPECT_GT(info.max_component_length, 0);
  EXPECT_FALSE(info.file_system.empty());
  EXPECT_EQ(physical_drive_serial(-1), "");
}

TEST(SysinfoTest, HostNameAndNumericAddresses) {
  EXPECT_FALSE(host_name().empty());
  // Numeric names never reach a name server.
  EXPECT_EQ(ipv4_of_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ipv4_of_host("10.200.3.4"), "10.200.3.4");
  EXPECT_EQ(ipv4_of_host(""), "");
  EXPECT_EQ(ipv4_of_host("::1"), "");  // no IPv4 in it
}

// Anything that is not a disk with an identity gives a clear "no" and leaves
// the caller's words alone.
TEST(SysinfoTest, IdentifyWithoutADiskSaysSo) {
  const std::string file = ::testing::TempDir() + "identify_plain_file";
  std::ofstream(file) << std::string(600, 'x');
  for (const std::string& device : {std::string("/nonexistent/sda"), std::string("/dev/null"), file}) {
    std::uint16_t words[256];
    std::fill(std::begin(words), std::end(words), 0xBEEF);
    EXPECT_FALSE(identify_words_of(device, words)) << device;
    EXPECT_EQ(words[0], 0xBEEF);
    EXPECT_EQ(words[255], 0xBEEF);
  }
  std::remove(file.c_str());
  std::uint16_t words[256];
  EXPECT_FALSE(identify_words(-1, words));
  EXPECT_FALSE(identify_words(26, words));
}

TEST(SysinfoTest, SysfsSerialsInOrderTrimmedAndNonEmpty) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("sysfs_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto put = [&](const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  EXPECT_TRUE(sysfs_disk_serials(root.string()).empty());  // no tree at all
  put("block/sdb/device/serial", "WD-WCC4N1234567\n");
  put("block/sda/device/serial", "   \n");          // blank: left out
  put("block/sda/serial", "  Z1D2E3F4  \n");        // the device's own serial then
  put("block/loop0/size", "0\n");                   // no serial at all
  put("class/nvme/nvme0/serial", "S4EWNX0R123456      \n");
  EXPECT_EQ(sysfs_disk_serials(root.string()),
            (std::vector<std::string>{"S4EWNX0R123456", "Z1D2E3F4", "WD-WCC4N1234567"}));
  fs::remove_all(root);
}

}  // namespace
