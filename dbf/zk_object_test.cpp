#include "zk_object.h"

#include <gtest/gtest.h>

#include "sysinfo.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(ZkObjectTest, GetStrFromFields) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"abc", 1, "abc"},       {"abc", 5, "abc"},  {" abc ", 5, " abc "},  // no separator: whole, untrimmed
      {",a, b ,c,", 1, "a"},   {",a, b ,c,", 2, "b"}, {",a, b ,c,", 3, "c"},
      {",a, b ,c,", 4, ""},    {",a, b ,c,", 5, ""},  {",a, b ,c,", 0, ""},
      {",a, b ,c,", -1, ""},   {"a,,b", 1, ""},       {"a,b,c", 1, "b"},
      {"a,b,c", 2, ""},        {",\t x \r\n,", 1, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZkObject::GetStrFrom(c.text, c.n, ','), c.expected) << c.text << " " << c.n;
}

TEST(ZkObjectTest, CountsAndKeyedValues) {
  EXPECT_EQ(ZkObject::GetCCount("", ','), 0);
  EXPECT_EQ(ZkObject::GetCCount(",a,,", ','), 3);
  EXPECT_EQ(ZkObject::GetCCount(nullptr, ','), 0);
  EXPECT_EQ(ZkObject::GetDefFromStr("12=x;2=y;", 2, ';'), "x");  // "2=" first stands inside "12="
  EXPECT_EQ(ZkObject::GetDefFromStr("2=y", 2, ';'), "");
  EXPECT_EQ(ZkObject::GetDefFromStr("1=abc;2=de;", 2, ';'), "de");
  EXPECT_EQ(ZkObject::GetDefFromStr("1=abc;", 3, ';'), "");
}

TEST(ZkObjectTest, MarketCodes) {
  EXPECT_EQ(ZkObject::GetAJysFrmScdm('1'), "SH");
  EXPECT_EQ(ZkObject::GetAJysFrmScdm('4'), "SB");
  EXPECT_EQ(ZkObject::GetAJysFrmScdm('5'), "");
  EXPECT_EQ(ZkObject::GetSJysFrmScdm('2'), "\xc9\xee" "A");  // GBK
  EXPECT_EQ(ZkObject::GetSJysFrmScdm('0'), "");
  for (unsigned char code : {'1', '2', '3', '4'})
    EXPECT_EQ(ZkObject::GetScdmFrmJys(ZkObject::GetAJysFrmScdm(code)), code);
  EXPECT_EQ(ZkObject::GetScdmFrmJys("sh"), '0');
  EXPECT_EQ(ZkObject::GetScdmFrmJys(""), '0');
}

TEST(ZkObjectTest, CodedBlocks) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  const std::vector<Case> cases = {{"", ""}, {"abc", "abc"}, {"12345678", "12345678"},
                                   {"123456789", "12345678"}, {" ab", "ab"}, {"a b", "a b"}};
  for (const Case& c : cases) {
    const double block = ZkObject::Code(c.text);
    EXPECT_EQ(ZkObject::Decode(&block), c.decoded) << c.text;
  }
  const double block = ZkObject::Code("ab");
  EXPECT_NE(std::memcmp(&block, "ab", 2), 0);  // not the plain bytes
  const double none = ZkObject::Code(nullptr);
  EXPECT_EQ(ZkObject::Decode(&none), "");
}

TEST(ZkObjectTest, ShiftedTextRoundTrips) {
  for (const char* text : {"", "a", "password123", "\xb0\xa1\xd2\xbb", "~~~~~~~~~~"}) {
    const CString shifted = ZkObject::simpleEncryt(text);
    EXPECT_EQ(shifted.GetLength(), static_cast<int>(std::strlen(text)));
    if (shifted.str().find('\0') == std::string::npos) {
      EXPECT_EQ(ZkObject::simpleDencryt(shifted), text);
    }
  }
  EXPECT_NE(ZkObject::simpleEncryt("aa"), "aa");
}

// Every byte at every place of the shift cycle comes back through a C string:
// a byte that shifted to 0 used to end the text there.
TEST(ZkObjectTest, ShiftedTextHoldsNoZeroByte) {
  int lost = 0;
  for (int place = 0; place < 40; ++place) {
    for (int byte = 1; byte < 256; ++byte) {
      const std::string text = std::string(static_cast<std::size_t>(place), 'x') + static_cast<char>(byte) + "yz";
      const CString shifted = ZkObject::simpleEncryt(text.c_str());
      if (ZkObject::simpleDencryt(shifted.GetString()) != text.c_str()) ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
  // Texts shifted before keep their shifted form and read back the same.
  EXPECT_EQ(ZkObject::simpleEncryt("password123"), "so|\x8f\x86\x99\x87\x9cLxT");
  EXPECT_EQ(ZkObject::simpleDencryt("so|\x8f\x86\x99\x87\x9cLxT"), "password123");
}

class ZkObjectFileTest : public qjdbf::test::TableTest {};

TEST_F(ZkObjectFileTest, AppendixAfterTheLastEqualsSign) {
  using qjdbf::test::read_bytes;
  using qjdbf::test::write_bytes;
  const std::string file = path("cfg.txt");
  write_bytes(file, {'k', 'e', 'y', '='});
  EXPECT_EQ(ZkObject::Encryption("secret text!", file.c_str()), 1);
  const auto bytes = read_bytes(file);
  ASSERT_EQ(bytes.size(), 4u + 4u + 2u * 8u);  // count, then two blocks
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(ZkObject::Dencryption(file.c_str()), "secret text!");

  // The search looks at every other byte from the end: '=' at distance 2 is
  // not seen, at distance 3 it is.
  write_bytes(file, {'=', 'x'});
  EXPECT_EQ(ZkObject::Encryption("abc", file.c_str()), 0);
  write_bytes(file, {'a', '=', 'x', 'y'});
  EXPECT_EQ(ZkObject::Encryption("abc", file.c_str()), 1);
  EXPECT_EQ(read_bytes(file).size(), 2u + 4u + 8u);
  EXPECT_EQ(ZkObject::Dencryption(file.c_str()), "abc");

  write_bytes(file, {'k', '=', '1', '2', '3'});  // fewer than 5 bytes follow
  EXPECT_EQ(ZkObject::Dencryption(file.c_str()), "");
  write_bytes(file, {'k', '=', 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});  // count larger than the file holds
  EXPECT_EQ(ZkObject::Dencryption(file.c_str()), "");
  write_bytes(file, {'a', 'b'});
  EXPECT_EQ(ZkObject::Encryption("abc", file.c_str()), 0);  // no '=': file untouched
  EXPECT_EQ(read_bytes(file).size(), 2u);
  EXPECT_THROW(ZkObject::Encryption("abc", path("missing.txt").c_str()), CFileException);
  EXPECT_THROW(ZkObject::Dencryption(path("missing.txt").c_str()), CFileException);
}

// Texts whose coded bytes hold '=' (a text byte 0xC2, a common GBK lead
// byte, codes to it) or whose pieces would start with a blank come back
// whole; so does a shorter text written over a longer one.
TEST_F(ZkObjectFileTest, AppendixGivesBackEveryText) {
  using qjdbf::test::write_bytes;
  const std::string file = path("cfg.ini");
  std::vector<std::string> texts;
  for (std::size_t at = 0; at + 1 < 16; ++at) {
    std::string text(16, 'a');
    text[at] = '\xc2';
    text[at + 1] = '\xed';
    texts.push_back(text);
    texts.push_back(text.substr(0, at + 2));
  }
  texts.push_back("12345678 abc");
  texts.push_back("abcdefgh  ijklmnopq r");
  texts.push_back("\xc2\xed\xc2\xed\xc2\xed\xc2\xed\xc2\xed");
  int lost = 0;
  for (const std::string& text : texts) {
    write_bytes(file, {'[', 'k', ']', 'v', '='});
    ASSERT_EQ(ZkObject::Encryption(text.c_str(), file.c_str()), 1);
    if (ZkObject::Dencryption(file.c_str()) != text.c_str()) ++lost;
    // Written again, over its own appendix, and once more with a short text.
    ASSERT_EQ(ZkObject::Encryption(text.c_str(), file.c_str()), 1);
    if (ZkObject::Dencryption(file.c_str()) != text.c_str()) ++lost;
    ASSERT_EQ(ZkObject::Encryption("ok", file.c_str()), 1);
    if (ZkObject::Dencryption(file.c_str()) != "ok") ++lost;
  }
  EXPECT_EQ(lost, 0);
}

bool host_listed_locally() {
  const std::string name = orv::sysinfo::host_name();
  if (name.empty()) return false;
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    words >> word;  // the address
    while (words >> word)
      if (word == name) return true;
  }
  return false;
}

TEST(ZkObjectTest, MachineIdentifiersHaveTheirShape) {
  const CString serial = ZkObject::GetDiskSerial();
  ASSERT_FALSE(serial.IsEmpty());
  EXPECT_EQ(ZkObject::GetCCount(serial, '-') >= 3, true) << serial.GetString();
  const CString mac = ZkObject::GetMacAddress();
  EXPECT_TRUE(mac.IsEmpty() || mac.GetLength() == 12);
  // Resolving the host name may ask a name server; only when the hosts file
  // names this machine does the lookup stay on it.
  if (host_listed_locally()) {
    char host[256];
    const CString ip = ZkObject::GetHostIp(host, sizeof host);
    EXPECT_TRUE(ip.IsEmpty() || ZkObject::GetCCount(ip, '.') == 3) << ip.GetString();
    EXPECT_NE(std::string(host), "");
  }
  EXPECT_EQ(ZkObject::GetHostIp(nullptr, 10), "");
  EXPECT_EQ(ZkObject::GetDiskInfo(-1), "");
}

}  // namespace
