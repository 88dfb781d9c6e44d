#include "url.h"

#include <gtest/gtest.h>

#include <string>

namespace KirvBase {
namespace {

std::string or_null(const char* s) { return s ? std::string(s) : std::string("<null>"); }

struct UrlCase {
  const char* text;
  const char* protocol;
  const char* host;
  int port;
  const char* path;
  const char* error;
};

TEST(Url, SplitsAndRefuses) {
  const UrlCase cases[] = {
      {"tcp://10.0.0.1:17001/front", "tcp", "10.0.0.1", 17001, "front", nullptr},
      {"tcp://10.0.0.1:17001", "tcp", "10.0.0.1", 17001, nullptr, nullptr},
      {"udp://239.1.1.1:5000", "udp", "239.1.1.1", 5000, nullptr, nullptr},
      {"tcp://127.0.0.1:80x9", "tcp", "127.0.0.1", 80, nullptr, nullptr},
      {"tcp://127.0.0.1: +42/p/q", "tcp", "127.0.0.1", 42, "p/q", nullptr},
      {"tcp://127.0.0.1:65535", "tcp", "127.0.0.1", 65535, nullptr, nullptr},
      // A host without a port still yields its parts but cannot be dialled.
      {"tcp://host/path", "tcp", "host", 0, "path", kUrlErrorPort},
      {"tcp://127.0.0.1:0", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      // Out of range: refused, never wrapped into 1..65535.
      {"tcp://127.0.0.1:65536", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      {"tcp://127.0.0.1:82537", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      {"tcp://127.0.0.1:-1", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      {"tcp://127.0.0.1:99999999999999999999", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      {"tcp://127.0.0.1:abc", "tcp", "127.0.0.1", 0, nullptr, kUrlErrorPort},
      // No "//" after the first ':' or no ':' at all: no host, refused.
      {"tcp:10.0.0.1:17001", "tcp", nullptr, 0, nullptr, kUrlErrorNoHost},
      {"10.0.0.1", "10.0.0.1", nullptr, 0, nullptr, kUrlErrorNoHost},
      {"tcp://:17001", "tcp", "", 17001, nullptr, kUrlErrorNoHost},
      // TLS is never silently downgraded to plain TCP, not even by a caller
      // that hands host and port over without asking error().
      {"ssl://10.0.0.1:17001/p", "ssl", nullptr, 0, "p", kUrlErrorTls},
      {"SSL://10.0.0.1:17001", "SSL", nullptr, 0, nullptr, kUrlErrorTls},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    Url url(c.text);
    EXPECT_STREQ(url.text(), c.text);
    EXPECT_EQ(or_null(url.protocol()), or_null(c.protocol));
    EXPECT_EQ(or_null(url.host()), or_null(c.host));
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(or_null(url.path()), or_null(c.path));
    EXPECT_EQ(or_null(url.error()), or_null(c.error));
    EXPECT_EQ(url.valid(), c.error == nullptr);
  }
}

TEST(Url, EmptyTextHasNoParts) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    Url url(text);
    EXPECT_EQ(url.text(), nullptr);
    EXPECT_EQ(url.protocol(), nullptr);
    EXPECT_EQ(url.host(), nullptr);
    EXPECT_EQ(url.port(), 0);
    EXPECT_EQ(url.path(), nullptr);
    EXPECT_FALSE(url.valid());
  }
}

}  // namespace
}  // namespace KirvBase
