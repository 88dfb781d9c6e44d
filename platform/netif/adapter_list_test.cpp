#include "adapter_list.h"

#include <gtest/gtest.h>

namespace {

TEST(AdapterList, SystemListNamesTheLoopbackAddress) {
  bool found = false;
  for (const auto& adapter : platform::SystemAdapterList().adapters()) {
    for (const auto& ip : adapter.ipv4) found = found || ip == "127.0.0.1";
  }
  EXPECT_TRUE(found);
}

TEST(AdapterList, FormatsHardwareAddressUpperCase) {
  EXPECT_EQ(platform::format_mac({0x00, 0x1a, 0x2B, 0xff, 0x09, 0x10}), "00-1A-2B-FF-09-10");
}

}  // namespace
