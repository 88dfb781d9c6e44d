// The login record both API libraries send: the caller's members, and what
// the library sets itself from its version and the local addresses.
#include "login_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace KIRVJQAPI {
namespace {

TEST(LoginRecord, FilledFromRequestAndLocalAddresses) {
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "acct");
  std::strcpy(req.Password, "secret");
  std::strcpy(req.ProtocolInfo, "ignored");
  std::strcpy(req.GWMacAddress, "ignored");
  std::strcpy(req.TerminalInfo, "term");
  req.OuterPort = 8080;
  req.DeviceType = '3';
  struct Case {
    const char* mac;
    const char* ip;
    char lang, auth;
    const char* want_mac;
    const char* want_ip;
    char want_lang, want_auth;
  } cases[] = {
      {"", "", 0, 0, "AA-BB-CC-DD-EE-FF", "10.1.2.3", '0', '0'},  // empty: the local values
      {"11-22", "192.168.0.9", '2', '1', "11-22", "192.168.0.9", '2', '1'},
  };
  for (const Case& c : cases) {
    std::strcpy(req.MacAddress, c.mac);
    std::strcpy(req.InnerIPAddress, c.ip);
    req.Lang = c.lang;
    req.AuthMode = c.auth;
    QvexReqUserLoginField out;
    fill_login_record(req, 42, "1.3.3_20220908.17:00:00", "AA-BB-CC-DD-EE-FF", "10.1.2.3", out);
    EXPECT_STREQ(out.ProtocolInfo, "zv1.3.3");
    EXPECT_STREQ(out.GWMacAddress, "AA-BB-CC-DD-EE-FF");
    EXPECT_STREQ(out.GWInnerIPAddress, "10.1.2.3");
    EXPECT_STREQ(out.MacAddress, c.want_mac);
    EXPECT_STREQ(out.InnerIPAddress, c.want_ip);
    EXPECT_EQ(out.Lang, c.want_lang);
    EXPECT_EQ(out.AuthMode, c.want_auth);
    EXPECT_EQ(out.RequestID, 42);
    EXPECT_STREQ(out.LogInAccount, "acct");
    EXPECT_STREQ(out.Password, "secret");
    EXPECT_STREQ(out.TerminalInfo, "term");
    EXPECT_EQ(out.OuterPort, 8080);
    EXPECT_EQ(out.DeviceType, '3');
  }
}

}  // namespace
}  // namespace KIRVJQAPI
