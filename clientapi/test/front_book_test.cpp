// The front book: which addresses it keeps, in what order, and the rotation
// over them.
#include "front_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_lines.h"

namespace KIRVJQAPI {
namespace {

using cltest::keep_line;

TEST(FrontBook, KeepsOnlyAddressesThatNameAFront) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
    int refused;
  } cases[] = {
      {"tcp://127.0.0.1:7001,tcp://127.0.0.1:7002", {"tcp://127.0.0.1:7001", "tcp://127.0.0.1:7002"}, 0},
      {",,tcp://10.0.0.1:1,,tcp://10.0.0.2:2,", {"tcp://10.0.0.1:1", "tcp://10.0.0.2:2"}, 0},
      {"", {}, 0},
      {",,,", {}, 0},
      {"tcp://10.0.0.1:1,tcp://10.0.0.1:1", {"tcp://10.0.0.1:1", "tcp://10.0.0.1:1"}, 0},  // no dedup
      {"udp://192.168.1.10:8000", {"udp://192.168.1.10:8000"}, 0},  // dialled by TCP all the same
      {"tcp://127.0.0.1:65535", {"tcp://127.0.0.1:65535"}, 0},
      {"tcp://255.255.255.255:1", {"tcp://255.255.255.255:1"}, 0},
      {"tcp://127.0.0.1", {}, 1},
      {"tcp://127.0.0.1:0", {}, 1},
      {"tcp://127.0.0.1:65536", {}, 1},
      {"tcp://:80", {}, 1},
      {"nothing", {}, 1},
      {"ssl://127.0.0.1:443", {}, 1},  // no TLS here: never dialled in plain
      {"tcp://:1,tcp://127.0.0.1:3,x", {"tcp://127.0.0.1:3"}, 2},
      // Hosts the connection cannot dial: it takes dotted IPv4 text only.
      {"tcp://localhost:7001", {}, 1},
      {"tcp://front-a.example:6000,tcp://127.0.0.1:6000", {"tcp://127.0.0.1:6000"}, 1},
      {"tcp://127.1:80", {}, 1},           // the shorthand of inet_aton
      {"tcp://127.0.0.01:80", {}, 1},      // a leading zero (octal to some readers)
      {"tcp://256.0.0.1:80", {}, 1},
      {"tcp://1.2.3.4.5:80", {}, 1},
      {"tcp://" + std::string(64, '1') + ":80", {}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string>& lines = cltest::kept_lines();
    lines.clear();
    FrontBook book("front", keep_line);
    EXPECT_EQ(book.add(c.text.c_str()), static_cast<int>(c.kept.size())) << c.text;
    EXPECT_EQ(book.texts(), c.kept) << c.text;
    EXPECT_EQ(book.refused(), c.refused) << c.text;
    // Each refusal says which list, which address and why.
    EXPECT_EQ(static_cast<int>(lines.size()), c.refused) << c.text;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("front address \"", 0), 0u) << line;
      if (line.find("localhost") != std::string::npos || line.find("127.1:") != std::string::npos) {
        EXPECT_NE(line.find("is not a dotted IPv4 address (names are not looked up); expected "
                            "protocol://A.B.C.D:PORT"),
                  std::string::npos)
            << line;
      }
    }
  }
  FrontBook book("front", keep_line);
  EXPECT_EQ(book.add(nullptr), 0);
  EXPECT_EQ(book.count(), 0);
}

// Init's line when no book holds an address: none offered, or all refused.
TEST(FrontBook, NoAddressTextTellsNothingFromRefused) {
  struct Case {
    const char* fronts;
    const char* name_servers;
    const char* said;
  } cases[] = {
      {nullptr, nullptr, kInitNoAddress},
      {",", "", kInitNoAddress},
      {"tcp://localhost:1", nullptr, kInitNoUsableAddress},
      {nullptr, "tcp://ns.example:1", kInitNoUsableAddress},
      {"tcp://localhost:1", "tcp://127.0.0.1:1", nullptr},
      {"tcp://127.0.0.1:1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FrontBook fronts("front", keep_line);
    FrontBook name_servers("name-server", keep_line);
    fronts.add(c.fronts);
    name_servers.add(c.name_servers);
    EXPECT_STREQ(no_address_text(fronts, name_servers), c.said)
        << (c.fronts ? c.fronts : "-") << " / " << (c.name_servers ? c.name_servers : "-");
  }
}

TEST(FrontBook, SeveralCallsAppendInOrder) {
  FrontBook book("front", keep_line);
  book.add("tcp://127.0.0.1:7001,tcp://127.0.0.1:7002");
  book.add("tcp://127.0.0.1:0");
  book.add("tcp://127.0.0.1:7003");
  EXPECT_EQ(book.texts(),
            (std::vector<std::string>{"tcp://127.0.0.1:7001", "tcp://127.0.0.1:7002", "tcp://127.0.0.1:7003"}));
}

// Only the first 1,023 characters are read; the address the limit cuts
// through is dropped, never kept cut (it would name port 9 or 99 here).
TEST(FrontBook, TextOverTheLimitDropsTheCutAddress) {
  struct Case {
    std::size_t filler;  // length of the text before the last two addresses
    std::vector<std::string> tail_kept;
  } cases[] = {
      {1023 - 19, {}},                        // "tcp://127.0.0.1:9999" ends at 1024: cut, dropped
      {1023 - 20, {"tcp://127.0.0.1:9999"}},  // ends at 1023, its comma beyond: whole
      {990, {"tcp://127.0.0.1:9999"}},        // the first whole, the second cut
  };
  for (const Case& c : cases) {
    // Fillers of "tcp://127.0.0.1:1," up to c.filler characters, padded with commas.
    std::string text;
    std::vector<std::string> kept;
    while (text.size() + 18 <= c.filler) {
      text += "tcp://127.0.0.1:1,";
      kept.push_back("tcp://127.0.0.1:1");
    }
    text.append(c.filler - text.size(), ',');
    text += "tcp://127.0.0.1:9999,tcp://127.0.0.1:9998";
    kept.insert(kept.end(), c.tail_kept.begin(), c.tail_kept.end());
    FrontBook book("name-server", keep_line);
    book.add(text.c_str());
    EXPECT_EQ(book.texts(), kept) << c.filler;
    EXPECT_GE(book.refused(), 1) << c.filler;
  }
}

// "A,B": A first, then B, then A again; an answer's fronts join behind the
// registered ones, the next connection going to the first that greeted its
// test connection.
TEST(FrontBook, RotationGoesRoundInOrder) {
  struct Case {
    const char* text;
    std::vector<int> ports;
  } cases[] = {
      {"tcp://127.0.0.1:1,tcp://127.0.0.1:2", {1, 2, 1, 2}},
      {"tcp://127.0.0.1:1,tcp://:2,tcp://127.0.0.1:3", {1, 3, 1, 3}},
      {"tcp://127.0.0.1:7", {7, 7}},
  };
  for (const Case& c : cases) {
    FrontBook book("front", keep_line);
    book.add(c.text);
    std::vector<int> ports;
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      FrontAddress front{};
      ASSERT_TRUE(book.next(front));
      EXPECT_STREQ(front.host, "127.0.0.1");
      ports.push_back(front.port);
    }
    EXPECT_EQ(ports, c.ports) << c.text;
  }
  FrontBook empty("front", keep_line);
  empty.add("x,tcp://y");
  FrontAddress front{};
  EXPECT_FALSE(empty.next(front));

  FrontBook book("front", keep_line);
  book.add("tcp://127.0.0.1:1");
  ASSERT_TRUE(book.next(front));
  ChosenFronts chosen;
  chosen.fronts = {"tcp://127.0.0.1:2", "ssl://127.0.0.1:3", "tcp://127.0.0.1:4"};
  chosen.first_reached = 2;
  EXPECT_EQ(book.take(chosen), 2);
  ASSERT_TRUE(book.next(front));
  EXPECT_EQ(front.port, 4);
  ASSERT_TRUE(book.next(front));
  EXPECT_EQ(front.port, 1);
  // None reached: the rotation goes on where it was.
  chosen.fronts = {"tcp://127.0.0.1:5"};
  chosen.first_reached = -1;
  EXPECT_EQ(book.take(chosen), 1);
  ASSERT_TRUE(book.next(front));
  EXPECT_EQ(front.port, 2);
}

}  // namespace
}  // namespace KIRVJQAPI
