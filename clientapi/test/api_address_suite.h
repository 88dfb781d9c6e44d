// Test suite: the addresses both API libraries take, through the library's
// public class. An address the connection cannot dial (a host that is no
// dotted IPv4 text) is refused when it is registered, with a line naming it
// and what is expected; it never enters the rotation; and Init tells a
// caller left without a usable address instead of leaving it to wait for
// nothing; a front registered after that is dialled (after an Init again
// where it started nothing). Each library's tests instantiate it, in namespace
// address_suite, with traits:
//
//   struct Traits {
//     using Api = ...;      // the public API class
//     using SpiBase = ...;  // the public callback class
//     static Api* create();  // a TCP object
//     // The library's log lines go to sink (null: back to standard error).
//     static void log_to(void (*sink)(const char* line));
//     // True: a caller whose every address was refused hears it through
//     // OnRspError (ErrorID -1); false: through the log alone, and Init
//     // starts nothing.
//     static constexpr bool kRefusalsReachOnRspError = ...;
//   };
//
// Thread contract: one test thread; the callbacks run on the object's
// callback thread, the log sink on any.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "api_lifecycle_suite.h"
#include "front_book.h"
#include "jq_common_records.h"
#include "qvexpeer.h"

namespace address_suite {

using lifecycle_suite::Background;
using lifecycle_suite::eventually;

// The library's log lines while a test runs.
class Log {
 public:
  static void keep(const char* line) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(line);
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  static std::size_t count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex());
    std::size_t n = 0;
    for (const std::string& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  static std::string all() {
    std::lock_guard<std::mutex> lock(mutex());
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

template <class SpiBase>
struct Recorder : SpiBase {
  void OnFrontConnected() override { ++connected; }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(info->ErrorID);
  }
  std::vector<int> error_ids() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  std::atomic<int> connected{0};
  std::mutex mutex;
  std::vector<int> errors;
};

template <class Traits>
class ApiAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::clear();
    Traits::log_to(&Log::keep);
  }
  void TearDown() override { Traits::log_to(nullptr); }
};

TYPED_TEST_SUITE_P(ApiAddresses);

// What happens at Init once the book has taken (or refused) the addresses.
enum class AtInit {
  kConnects,         // a usable front: the live one is dialled
  kNothingUsable,    // every address refused: the caller hears so
  kNothingOffered,   // nothing registered: Init starts nothing and says so
};
// Where Init connected nothing, the live front is registered and Init called
// again: it connects (an object that started its threads to say so starts
// its session at that registration).

TYPED_TEST_P(ApiAddresses, HostsThatCannotBeDialledAreRefusedWhenRegistered) {
  KirvTest::QvexPeer live;
  const std::string port = std::to_string(live.port());
  const std::string live_front = "tcp://127.0.0.1:" + port;
  struct Case {
    const char* what;
    std::string fronts;
    std::string name_servers;
    std::vector<std::string> refused;  // each named in a line with what is expected
    AtInit at_init;
  } cases[] = {
      {"a host name", "tcp://localhost:" + port, "", {"front address \"tcp://localhost:" + port + "\""},
       AtInit::kNothingUsable},
      {"the inet_aton shorthand", "tcp://127.1:" + port, "", {"front address \"tcp://127.1:" + port + "\""},
       AtInit::kNothingUsable},
      {"a name server by name", "", "tcp://ns.example:7000", {"name-server address \"tcp://ns.example:7000\""},
       AtInit::kNothingUsable},
      {"a name before a live front", "tcp://front-a.example:6000," + live_front, "",
       {"front address \"tcp://front-a.example:6000\""}, AtInit::kConnects},
      {"a live front", live_front, "", {}, AtInit::kConnects},
      {"nothing", ",", "", {}, AtInit::kNothingOffered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log::clear();
    Recorder<typename TypeParam::SpiBase> spi;
    auto* api = TypeParam::create();
    api->RegisterSpi(&spi);
    api->RegisterFront(c.fronts.c_str());
    api->RegisterNameServer(c.name_servers.c_str());
    for (const std::string& address : c.refused) {
      EXPECT_EQ(Log::count(address + " refused: " + KIRVJQAPI::kNotDottedIpv4), 1u) << Log::all();
    }
    EXPECT_EQ(Log::count(" refused: "), c.refused.size()) << Log::all();
    const int accepted_before = live.connections_accepted();
    api->Init();
    // An Init that started nothing may come again once an address is.
    bool started_nothing = false;
    switch (c.at_init) {
      case AtInit::kConnects:
        break;
      case AtInit::kNothingUsable:
        if (TypeParam::kRefusalsReachOnRspError) {
          EXPECT_TRUE(eventually([&] { return !spi.error_ids().empty(); }));
          EXPECT_EQ(spi.error_ids(), std::vector<int>{-1});
        } else {
          EXPECT_EQ(Log::count(KIRVJQAPI::kInitNoUsableAddress), 1u) << Log::all();
          started_nothing = true;
        }
        break;
      case AtInit::kNothingOffered:
        EXPECT_EQ(Log::count(KIRVJQAPI::kInitNoAddress), 1u) << Log::all();
        started_nothing = true;
        break;
    }
    if (started_nothing) {
      EXPECT_EQ(Background([api] { return api->Join(); }).wait(), 0);  // no thread to wait for
    }
    if (c.at_init != AtInit::kConnects) {
      api->RegisterFront(live_front.c_str());
      api->Init();
    }
    {
      // Straight to the live front: a refused address was never in the rotation.
      EXPECT_TRUE(eventually([&] { return spi.connected.load() > 0; }));
      // The front takes the connection on its own thread, maybe after the
      // client has heard of it.
      EXPECT_TRUE(eventually([&] { return live.connections_accepted() == accepted_before + 1; }));
    }
    api->Release();
    EXPECT_EQ(spi.connected.load(), 1);
  }
}

REGISTER_TYPED_TEST_SUITE_P(ApiAddresses, HostsThatCannotBeDialledAreRefusedWhenRegistered);

}  // namespace address_suite
