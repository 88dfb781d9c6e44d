#include "sysinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>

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

}  // namespace
