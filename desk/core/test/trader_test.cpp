/*
 * Checks the trader side of the desk: how requests are gated, numbered and filled in, and what the
 * API's answers do to the desk's state. Plain functions are called with tables of cases. The
 * fixture tests push callbacks into the SPI through call(), then read the result in ctx, in the
 * requests api recorded, in the log and in the messages posted to view. Order counts: an order
 * needs login() first, and posts show up only after spi().set_view(&view). logged() and take()
 * hand over what came since the last read.
 */
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "gbk.h"
#include "process.h"
#include "trader_fixture.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

TEST(TerminalInfo, PartsAndTheirRanges) {
  // Copies the texts into the record's own arrays, so the temporary string whose c_str() the last
  // case passes need not outlive the initializer.
  auto conn = [](const char* outer, int port, const char* inner, const char* mac) {
    CKIRVQvexJQConnectionInfoField c{};
    set_field(c.OuterIPAddress, outer);
    c.OuterPort = port;
    set_field(c.InnerIPAddress, inner);
    set_field(c.MacAddress, mac);
    return c;
  };
  // The third case gives NA for a port of six digits and a serial of 21 characters. The fourth
  // shows the edges: -1 is printed as it is, 20 characters of serial still fit, a 16-character
  // address comes out as its first 15, and a 19-character MAC gives NA.
  struct {
    CKIRVQvexJQConnectionInfoField c;
    std::string hd;
    std::string want;
  } cases[] = {
      {conn("10.1.2.3", 6001, "192.168.1.5", "00-11-22-33-44-55"), "WD-WCC4N1234567",
       "PC;IIP=10.1.2.3;IPORT=6001;LIP=192.168.1.5;MAC=00-11-22-33-44-55;HD=WD-WCC4N1234567;"},
      {conn("", 0, "", ""), "", "PC;IIP=NA;IPORT=0;LIP=NA;MAC=NA;HD=NA;"},
      {conn("1.2.3.4", 123456, "1.2.3.4", "m"), std::string(21, 'x'), "PC;IIP=1.2.3.4;IPORT=NA;LIP=1.2.3.4;MAC=m;HD=NA;"},
      {conn("1.2.3.4", -1, "1234567890123456", std::string(19, 'a').c_str()), std::string(20, 'y'),
       "PC;IIP=1.2.3.4;IPORT=-1;LIP=123456789012345;MAC=NA;HD=" + std::string(20, 'y') + ";"},
  };
  for (auto& c : cases) EXPECT_EQ(terminal_info(c.c, c.hd), c.want);
}

// The IDENTIFY answer first (disk 0, then 1), then the kernel's serials; a
// serial without a letter or digit at 0 or 19 is passed over.
TEST(DiskSerial, SourcesInOrder) {
  namespace fs = std::filesystem;
  // Packs a serial as IDENTIFY data holds it: two characters a word from word 10, the first in the
  // high byte. "WD" becomes 0x5744.
  auto words_with = [](std::string serial) {
    std::array<std::uint16_t, 256> w{};
    // Exactly 20 bytes, so the loop below can index up to serial[19] even for an empty text.
    serial.resize(20, ' ');
    for (int i = 0; i < 10; ++i)
      w[10 + i] = static_cast<std::uint16_t>((serial[2 * i] << 8) | static_cast<unsigned char>(serial[2 * i + 1]));
    return w;
  };
  const fs::path sys = fs::path(::testing::TempDir()) / ("disk_sys_" + std::to_string(orv::process::current_process_id()));
  // The process id keeps runs at the same time apart; this clears what an earlier process with the
  // same id may have left.
  fs::remove_all(sys);
  fs::create_directories(sys / "block/sda/device");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens it.
  std::ofstream(sys / "block/sda/device/serial") << "--\n";  // no letter or digit: passed over
  fs::create_directories(sys / "block/sdb/device");
  // The blanks and the newline around the serial must not reach the result.
  std::ofstream(sys / "block/sdb/device/serial") << " Z1D2E3F4 \n";
  struct {
    std::map<int, std::string> identify;  // drive -> IDENTIFY serial field
    std::string root;
    std::string want;
  } cases[] = {
      {{{0, "  WD-WCC4N1234567   "}}, sys.string(), "WD-WCC4N1234567"},
      {{{0, "   "}, {1, "S2H7J9AB"}}, sys.string(), "S2H7J9AB"},  // disk 0 gives a blank serial
      {{}, sys.string(), "Z1D2E3F4"},
      {{}, (sys / "missing").string(), ""},
  };
  for (const auto& c : cases) {
    DiskSerialSources sources;
    // Plays the disk: a drive missing from the map fails the call, which is different from a drive
    // that answers with a blank serial. Both must lead on to the next source. The lambda holds c
    // by reference, so it is good only within this round.
    sources.identify = [&](int drive, std::uint16_t(&words)[256]) {
      auto it = c.identify.find(drive);
      if (it == c.identify.end()) return false;
      const auto w = words_with(it->second);
      std::copy(w.begin(), w.end(), words);
      return true;
    };
    sources.sys_root = c.root;
    EXPECT_EQ(ReadHardDiskSerial(sources), c.want) << c.want;
  }
  fs::remove_all(sys);
}

TEST(DiskSerial, IdentifyWordsAndDescriptorText) {
  std::uint16_t words[256] = {};
  std::string serial_field = "  WD-WCC4N1234567   ";  // 20 bytes: words 10-19
  for (int i = 0; i < 10; ++i)
    words[10 + i] = static_cast<std::uint16_t>((serial_field[2 * i] << 8) | static_cast<unsigned char>(serial_field[2 * i + 1]));
  // The model sits in words 27 to 46, 40 bytes; its 12 characters are padded with blanks like a
  // real field.
  std::string model_field = "WDC WD10EZEX";
  model_field.resize(40, ' ');
  for (int i = 0; i < 20; ++i)
    words[27 + i] = static_cast<std::uint16_t>((model_field[2 * i] << 8) | static_cast<unsigned char>(model_field[2 * i + 1]));
  std::string serial, model;
  ASSERT_TRUE(ConvertIdentifyData(words, serial, model));
  EXPECT_EQ(serial, "WD-WCC4N1234567");
  EXPECT_EQ(model, "WDCWD10EZEX");  // blanks are skipped inside too
  // A record with no serial text at all must be reported as a failure, not as success with an
  // empty serial.
  std::uint16_t blank[256] = {};
  EXPECT_FALSE(ConvertIdentifyData(blank, serial, model));

  // Text made of hex pairs is decoded when the result is printable: 20 20 20 20 57 44 2d 57 gives
  // "WD-W" once trimmed. "0a0b" would decode to control characters, so it stays as written, and a
  // text that itself holds a control character gives nothing.
  struct {
    std::string text;
    std::string want;
  } cases[] = {{"2020202057442d57", "WD-W"}, {"WD-WCC4N1234567", "WD-WCC4N1234567"}, {"", ""}, {"  ab  ", "ab"},
               {"0a0b", "0a0b"}, {"zz\x01", ""}};
  for (auto& c : cases) {
    // Eight zero bytes stand in front of the text, so that it starts at offset 8, the offset
    // handed to the decoder.
    std::string d(8, '\0');
    d += c.text;
    d += '\0';
    EXPECT_EQ(DecodeDescriptorString(d.data(), d.size(), 8), c.want) << c.text;
  }
  // Offset 0 means there is no string, even though readable bytes stand there.
  EXPECT_EQ(DecodeDescriptorString("abc", 4, 0), "");
}

TEST_F(TraderFixture, CreateRegistersTheFrontsAndAskedForTheConnectionInfo) {
  // The front and both flows are set before Init, since Init starts the connection and the
  // settings must be in place by then.
  EXPECT_EQ(api->calls(), (std::vector<std::string>{"RegisterFront", "SubscribePrivateFlow 2", "SubscribePublicFlow 2", "Init"}));
  EXPECT_EQ(api->front(), "tcp://127.0.0.1:17001");
  EXPECT_TRUE(api->scramble);
  EXPECT_EQ(api->flow_path, dir.path + "/jy/");
  // Asked for without any login, because the login itself needs the answer for its terminal info.
  // It takes request id 1.
  auto reqs = api->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].name, "ReqConnectionInfo");
  EXPECT_EQ(reqs[0].request_id, 1);

  // A second creation releases the first object; a list longer than the API
  // takes keeps whole addresses only.
  std::string fronts;
  // Each address has 27 characters, 28 with its comma, so the list is 60 * 28 - 1 = 1679 long. At
  // most 36 whole addresses (1007 characters) fit into 1023.
  for (int i = 0; i < 60; ++i) fronts += (i ? "," : "") + std::string("tcp://192.168.100.") + std::to_string(100 + i) + ":17001";
  ctx.state->m_strTdFront = fronts;
  TdCreateApi(ctx);
  EXPECT_EQ(factory.made.size(), 2u);
  EXPECT_EQ(factory.made[0]->released.load(), 1);
  std::string kept = factory.last()->front();
  EXPECT_LE(kept.size(), 1023u);
  EXPECT_EQ(fronts.compare(0, kept.size(), kept), 0);
  // A comma right after the kept part proves that the cut fell between two addresses and that
  // something was left out.
  EXPECT_EQ(fronts[kept.size()], ',');
  EXPECT_NE(logged().find("only ["), std::string::npos);
}

TEST_F(TraderFixture, WrappersGateAndNumberTheirRequests) {
  // The records and sights of a zeroed record: the gate finds them alike.
  const LineSight line;
  CKIRVQvexJQInputOrderField o{};
  EXPECT_EQ(TdInputOrder(ctx, &o, line), -1);  // not logged in
  login();
  // The null check must come before the record is touched; it has its own code, so a caller can
  // tell it from a refusal.
  EXPECT_EQ(TdInputOrder(ctx, nullptr, line), kNullRecord);
  ctx.config.SelfDealCheck = 0;
  EXPECT_EQ(TdInputOrder(ctx, &o, line), 0);
  // The wrapper writes into the caller's record: it sets CondCheck and makes OrderRef the request
  // id, so the caller can match later answers to this order.
  EXPECT_EQ(o.CondCheck, '0');
  EXPECT_EQ(api->requests("ReqInputOrder").back().request_id, o.OrderRef);
  // Now the API itself turns the call down, and its -2 comes back to the caller unchanged.
  api->rate_limited = true;
  EXPECT_EQ(TdInputOrder(ctx, &o, line), -2);
  api->rate_limited = false;

  // The combination to cancel is put in the order list first; the cancel below names it by the
  // same exchange, number and reference.
  CKIRVQvexJQOrderField comb{};
  comb.Direction = 'B';
  comb.ExchangeID = '1';
  set_field(comb.OrderSysID, "C42");
  comb.OrderRef = 4242;
  ctx.orders.append(comb, false);
  CKIRVQvexJQInputCombOrderActionField cancel{};
  cancel.ExchangeID = '1';
  set_field(cancel.CombOrderSysID, "C42");
  cancel.CombOrderRef = 4242;  // the order to cancel
  // This 1 does not survive: the wrapper puts the new request id here, while CombOrderRef must go
  // out untouched because it says which order is meant.
  cancel.CombOrderActionRef = 1;
  ASSERT_EQ(TdInputCombOrderAction(ctx, &cancel, cancel_sight_of(comb)), 0);
  auto sent = api->requests("ReqInputCombOrderAction").back();
  auto rec = sent.as<CKIRVQvexJQInputCombOrderActionField>();
  EXPECT_EQ(rec.CombOrderRef, 4242);
  EXPECT_EQ(rec.CombOrderActionRef, sent.request_id);

  EXPECT_EQ(TdQryTradingAccount(ctx), 0);
  // The call passes no account, so the wrapper has to fill in the owner itself.
  EXPECT_STREQ(api->requests("ReqQryTradingAccount").back().as<CKIRVQvexJQQryTradingAccountField>().AccountOwner, "U1");

  // Unique, increasing ids across threads.
  std::vector<std::thread> threads;
  // Three threads send 3000 requests each with no lock of their own, so the numbering has to be
  // atomic inside the wrappers.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        CKIRVQvexJQInputExerciseField e{};
        TdInputExercise(ctx, &e, line);
      }
    });
  for (auto& t : threads) t.join();
  // A set drops duplicates: one id given out twice would make it smaller than the list of
  // requests.
  std::set<int> ids;
  for (auto& r : api->requests()) ids.insert(r.request_id);
  EXPECT_EQ(ids.size(), api->requests().size());

  // No API object was created for this context. The wrappers must answer with a code instead of
  // calling through a null pointer.
  DeskContext bare(dir.path, clock);
  EXPECT_EQ(TdInputOrder(bare, &o, line), -2);
  EXPECT_EQ(TdLogin(bare, "a", "b"), -2);
}

TEST_F(TraderFixture, LoginCarriesTheTerminalInfoAndNeverKeepsThePasswordInTheLog) {
  CKIRVQvexJQConnectionInfoField c{};
  set_field(c.OuterIPAddress, "10.1.2.3");
  c.OuterPort = 6001;
  // The answer has to arrive before TdLogin, which builds TerminalInfo from it. The lambda keeps
  // its own copy of the record and is mutable because the callback takes a non-const pointer.
  call([c](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspConnectionInfo(&c, nullptr, 1); });
  EXPECT_EQ(TdLogin(ctx, "001234567890", "s3cret"), 0);
  auto rec = api->requests("ReqUserLogin").back().as<CKIRVQvexJQReqUserLoginField>();
  EXPECT_STREQ(rec.LogInAccount, "001234567890");
  EXPECT_STREQ(rec.Password, "s3cret");
  EXPECT_EQ(rec.LogInAccountType, '0');
  EXPECT_STREQ(rec.UserProductInfo, "qjOVA0708");
  EXPECT_EQ(rec.Lang, '0');
  // The inner address and the MAC were left empty in the answer, hence NA for both; the outer
  // address and port come from it.
  EXPECT_STREQ(rec.TerminalInfo, "PC;IIP=10.1.2.3;IPORT=6001;LIP=NA;MAC=NA;HD=WD-WCC4N1234567;");
  // The password belongs in the request alone; any log line written on the way must leave it out.
  EXPECT_EQ(logged().find("s3cret"), std::string::npos);
}

TEST_F(TraderFixture, ConnectionAndLoginMessages) {
  call([](CKIRVQvexJQTraderSpi& s) { s.OnFrontConnected(); });
  login();  // before the view exists: nothing to post to
  spi().set_view(&view);
  EXPECT_EQ(ctx.state->m_bLoggedIn.load(), 1);
  EXPECT_EQ(ctx.state->m_nMaxOrderRef.load(), 77);
  EXPECT_EQ(ctx.trading_day(), "20230908");

  // A lost connection takes the logged-in flag down at once, so the order gate shuts until the
  // next login is accepted.
  call([](CKIRVQvexJQTraderSpi& s) { s.OnFrontDisconnected(-4097); });
  EXPECT_EQ(ctx.state->m_bLoggedIn.load(), 0);
  call([](CKIRVQvexJQTraderSpi& s) { s.OnFrontConnected(); });
  login();
  // The login again is told apart from the first one.
  EXPECT_EQ(view.port.all(),
            (std::vector<Posted>{{WM_RECONNECTED, kReconnectedTrader, 2}, {WM_LOGIN_DONE, kLoginAgain, 0}}));
  // The new connection clears the reason kept from the disconnect.
  EXPECT_EQ(ctx.td_disconnect_reason.load(), 0);
  // Each accepted login is counted, for the frame to know the link came up.
  EXPECT_EQ(ctx.td_logins.load(), 2u);

  auto e = error(3, "bad password");
  // A refused login comes with no record, only the error, so the handler must not read the first
  // pointer. It lowers the logged-in flag and leaves the count at 2.
  call([e](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspUserLogin(nullptr, &e, 2); });
  EXPECT_EQ(ctx.td_logins.load(), 2u);
  EXPECT_EQ(ctx.login_state.load(), 3);
  EXPECT_EQ(ctx.state->m_bLoggedIn.load(), 0);
  EXPECT_EQ(ctx.last_message(), "20230908 10:00:00 [Login]bad password\r\n");
  EXPECT_NE(logged().find("[TD]DisConn!"), std::string::npos);
}

TEST_F(TraderFixture, OrderReportsUpdateOrInsertAndPostByStatus) {
  spi().set_view(&view);
  auto first = order('1', "1234", '1', '2', 5);
  set_field(first.InsertTime, "09:30:00");
  call([first](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&first); });
  // Same exchange and number, so the same key "1_1234": this report updates the stored row instead
  // of adding one.
  auto second = first;
  second.OrderStatus = '5';
  second.VolumeTraded = 3;
  set_field(second.CancelTime, "09:31:00");
  set_field(second.StatusMsg, "cancelled");
  // InsertTime and Price are changed on purpose, to show that an update leaves the other fields of
  // the stored row alone.
  set_field(second.InsertTime, "99:99:99");  // not one of the five fields
  second.Price = 9.9;
  call([second](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&second); });
  ASSERT_EQ(ctx.orders.size(), 1u);
  auto stored = *ctx.orders.find("1_1234");
  EXPECT_EQ(stored.OrderStatus, '5');
  EXPECT_EQ(stored.VolumeTraded, 3);
  EXPECT_STREQ(stored.CancelTime, "09:31:00");
  EXPECT_STREQ(stored.StatusMsg, "cancelled");
  EXPECT_STREQ(stored.InsertTime, "09:30:00");
  EXPECT_EQ(stored.Price, 0.0);
  EXPECT_TRUE(ctx.orders.has_info(5));

  // The number 1234 again, but on exchange 2: the exchange is part of the key, so this is a row of
  // its own.
  auto other_exchange = order('2', "1234", '0', '0', 0);
  // Refused orders carry no number. With the empty number alone both would share one key; they
  // differ only in OrderRef.
  auto refused_a = order('1', "", '6', '3');
  refused_a.OrderRef = 1;
  auto refused_b = order('1', "", '6', '3');
  refused_b.OrderRef = 2;
  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRtnOrder(&other_exchange);
    s.OnRtnOrder(&refused_a);
    s.OnRtnOrder(&refused_b);
  });
  EXPECT_EQ(ctx.orders.size(), 4u);  // keys of unnumbered orders never collide
  // IInfo 0 marks no batch order, so it is not entered in the lookup, although an order with 0 was
  // just stored.
  EXPECT_FALSE(ctx.orders.has_info(0));
  auto posted = view.port.all();
  // '5' posts ORDER_CHANGED; '0' (operate status '0') posts SELECT_SIDE only.
  EXPECT_EQ(posted, (std::vector<Posted>{{WM_ORDER_CHANGED, 0, 0}, {WM_SELECT_SIDE, kSelectSellPanel, 1}}));
  std::string log = logged();
  size_t rejections = 0;
  // Counts the matches; the ++p moves past the start of the last one, or find would return it
  // again without end.
  for (size_t p = 0; (p = log.find("10005678[]", p)) != std::string::npos; ++p) ++rejections;
  EXPECT_EQ(rejections, 2u);
  // One key per report in order of arrival, updates included: five reports, though the list holds
  // four rows. The third came from exchange 2.
  auto keys = ctx.order_keys.take(0);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[2].ExchangeID, '2');
}

// While a batch file runs, its own orders (IInfo 1 or more) bring no row
// refresh; an order the trader typed (IInfo 0) still does, so its cancel or
// fill meanwhile does not leave it shown as it was once the basket ends.
TEST_F(TraderFixture, WhileABatchRunsOnlyTypedOrdersRefreshTheirRows) {
  spi().set_view(&view);
  ctx.plxd_running = 1;
  auto typed = order('1', "2001", '5');
  auto batched = order('1', "2002", '5', '2', 901);
  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRtnOrder(&typed);
    s.OnRtnOrder(&batched);
  });
  auto keys = ctx.order_keys.take(0);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_STREQ(keys[0].OrderSysID, "2001");
  EXPECT_EQ(keys[0].OrderStatus, '5');
  ctx.plxd_running = 0;
  // The same order, reported once the batch is over, does queue its key. The earlier take()
  // emptied the queue, so the count is 1 again.
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&batched); });
  EXPECT_EQ(ctx.order_keys.take(0).size(), 1u);
}

// An accepted order ('2', still open) selects a panel only after hours, by
// the flag the frame publishes each second.
TEST_F(TraderFixture, AnAcceptedOrderSelectsAPanelOnlyOffHours) {
  spi().set_view(&view);
  for (int off : {0, 1}) {
    ctx.off_hours = off;
    // A different number each round, so the second report is a new order and not an update of the
    // first.
    auto accepted = order('1', off ? "2001" : "2000", '1', '2');
    call([accepted](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&accepted); });
    const std::vector<Posted> want =
        off ? std::vector<Posted>{{WM_SELECT_SIDE, kSelectSellPanel, 1}} : std::vector<Posted>{};
    // take() empties the port, so the second round sees only its own messages.
    EXPECT_EQ(view.port.take(), want) << off;
  }
}

TEST_F(TraderFixture, BatchRunningErrorLinesAndNoStatusMessage) {
  spi().set_view(&view);
  ctx.plxd_running = 1;
  CKIRVQvexJQInputOrderField o{};
  o.IInfo = 7;
  set_field(o.InvestorID, "U1");
  o.ExchangeID = '1';
  set_field(o.SecurityID, "10005678");
  o.Direction = '0';
  o.CombOffsetFlag[0] = '0';
  // Price type 1, time condition 3 and volume condition 1 make "131", which order_type_code turns
  // into the K of the expected line.
  o.OrderPriceType = '1';
  o.TimeCondition = '3';
  o.VolumeCondition = '1';
  o.LimitPrice = 0;
  o.VolumeTotalOriginal = 10;
  auto e = error(31, "no money");
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspInputOrder(&o, &e, 3); });
  // While a batch runs, a refusal is one comma-separated line starting with the time and IInfo, so
  // that it can be traced to its row; the status pane gets no message.
  EXPECT_EQ(logged(), "20230908 10:00:00,7,U1,1,10005678,0,0,K,0.0000,10,0,#,no money \r\n");
  EXPECT_TRUE(view.port.all().empty());
  ctx.plxd_running = 0;
  // The same refusal with no batch running: a short line for a reader, and this time the view is
  // told to show it.
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspInputOrder(&o, &e, 3); });
  EXPECT_EQ(logged(), "20230908 10:00:00 [10005678]no money \r\n");
  EXPECT_EQ(view.port.all(), (std::vector<Posted>{{WM_SHOW_STATUS, 1, 0}}));
}

// A one-character field a record leaves unset (NUL) is written as nothing:
// no line the desk forms carries a NUL byte into its logs.
TEST_F(TraderFixture, UnsetCharacterFieldsLeaveNoNulInTheLines) {
  spi().set_view(&view);
  auto e = error(31, "no money");
  CKIRVQvexJQShareholderAccountField sh{};
  sh.ExchangeID = '1';
  set_field(sh.InvestorID, "U1");
  set_field(sh.ShareholderID, "A1");
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspQryShareholderAccount(&sh, nullptr, 4, true); });
  // ShareholderIDType and MarketID were left at NUL, so nothing stands between their colon and the
  // comma.
  EXPECT_EQ(logged(), "20230908 10:00:00 ExchangeID:1,ShareholderIDType:,InvestorID:U1,MarketID:,ShareholderID:A1 \r\n");

  // The refusals while a basket runs echo the request's fields; each record
  // here has only its code.
  ctx.plxd_running = 1;
  // Takes the record by value and returns it with only its code set, so one lambda serves all six
  // record types and the other fields stay zero.
  auto coded = [](auto record) {
    set_field(record.SecurityID, "10005678");
    return record;
  };
  auto order = coded(CKIRVQvexJQInputOrderField{});
  auto exercise = coded(CKIRVQvexJQInputExerciseField{});
  auto comb = coded(CKIRVQvexJQInputCombOrderField{});
  auto cancel = coded(CKIRVQvexJQInputOrderActionField{});
  auto exercise_cancel = coded(CKIRVQvexJQInputExerciseActionField{});
  auto comb_cancel = coded(CKIRVQvexJQInputCombOrderActionField{});
  const struct {
    const char* name;
    std::function<void(CKIRVQvexJQTraderSpi&)> refuse;
  } cases[] = {
      {"order", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputOrder(&order, &e, 1); }},
      {"exercise", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputExercise(&exercise, &e, 1); }},
      {"combination", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputCombOrder(&comb, &e, 1); }},
      {"cancel", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputOrderAction(&cancel, &e, 1); }},
      {"exercise cancel", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputExerciseAction(&exercise_cancel, &e, 1); }},
      {"combination cancel", [&](CKIRVQvexJQTraderSpi& s) { s.OnRspInputCombOrderAction(&comb_cancel, &e, 1); }},
  };
  for (const auto& c : cases) {
    call(c.refuse);
    // Log and last message are searched together, so the check holds wherever a handler puts its
    // text.
    const std::string lines = logged() + ctx.last_message();
    EXPECT_NE(lines.find("10005678"), std::string::npos) << c.name;
    // std::string searches its full length, so a NUL in the middle is found; a comparison of C
    // strings would stop there and miss it.
    EXPECT_EQ(lines.find('\0'), std::string::npos) << c.name << ": " << lines;
  }
}

TEST(OrderTypeCode, Table) {
  // The three characters are price type, time condition and volume condition, in that order. A
  // combination the function does not know, such as 999, gives '0', the same code as 231.
  struct {
    const char* ptv;
    char code;
  } cases[] = {{"213", '1'}, {"113", '4'}, {"111", '3'}, {"131", 'K'}, {"a31", 'J'},
               {"G11", 'G'}, {"331", 'H'}, {"231", '0'}, {"999", '0'}};
  for (auto& c : cases) EXPECT_EQ(order_type_code(c.ptv[0], c.ptv[1], c.ptv[2]), c.code) << c.ptv;
}

TEST_F(TraderFixture, ExerciseReportsStackInTheListAndRefreshTheirRow) {
  spi().set_view(&view);
  CKIRVQvexJQExerciseField e{};
  e.ExchangeID = '1';
  set_field(e.SecurityID, "10005678");
  set_field(e.ExerciseSysID, "E1");
  e.Volume = 4;
  e.IInfo = 9;
  // Three reports for one exercise. Unlike order reports they do not update a row: each adds its
  // own, and the lookups by key and by IInfo must then find the newest.
  for (char status : {'0', '2', '4'}) {
    e.ExerciseStatus = status;
    call([e](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnExercise(&e); });
  }
  EXPECT_EQ(ctx.orders.size(), 3u);
  EXPECT_EQ(ctx.orders.find("1_E1")->OrderStatus, '4');
  EXPECT_EQ(ctx.orders.find_info(9)->OrderStatus, '4');
  auto rows = view.refreshed();
  ASSERT_EQ(rows.size(), 3u);
  // The list holds orders, so an exercise is turned into an order record, and Direction 'A' tells
  // it apart from a buy or sell.
  EXPECT_EQ(rows[0].Direction, 'A');
  EXPECT_EQ(rows[0].OrderPriceType, '2');
  EXPECT_EQ(view.port.count(WM_ORDER_CHANGED), 3);
}

TEST_F(TraderFixture, TradesBeforeTheViewAreKeptAndQueriedTradesNotDoubled) {
  CKIRVQvexJQTradeField t{};
  t.ExchangeID = '1';
  set_field(t.TradeID, "T1");
  set_field(t.SecurityID, "10005678901234567");  // longer than the record keeps
  t.OffsetFlag = '1';
  t.Volume = 2;
  // No view yet: the trade must be kept in ctx.trades, and set_view below hands it over, or the
  // trade would never be shown.
  call([t](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnTrade(&t); });
  EXPECT_EQ(ctx.trades.size(), 1u);
  spi().set_view(&view);
  ASSERT_EQ(view.trades().size(), 1u);
  // The 17 characters are cut to the 14 the record keeps, with the end still terminated.
  EXPECT_STREQ(view.trades()[0].SecurityID, "10005678901234");
  EXPECT_EQ(view.trades()[0].OffsetFlag, '1');
  call([t](CKIRVQvexJQTraderSpi& s) mutable {
    // The query returns a trade already reported. Its exchange and TradeID match the stored one,
    // so it is dropped and the volume is not counted twice.
    s.OnRspQryTrade(&t, nullptr, 4, false);
    // A null record with the last flag is how an answer ends, so the handler must check the
    // pointer before reading it.
    s.OnRspQryTrade(nullptr, nullptr, 4, true);
  });
  EXPECT_EQ(ctx.trades.size(), 1u);
  EXPECT_EQ(view.port.all(), (std::vector<Posted>{{WM_TRADES_READY, 0, 0}}));
}

TEST_F(TraderFixture, QueryAnswersFillTheStateUnderItsRules) {
  ctx.config.ZJLog = 1;
  ctx.config.GPLog = 1;
  spi().set_view(&view);
  CKIRVQvexJQSecurityField s1{};
  s1.ExchangeID = '1';
  set_field(s1.SecurityID, "10005678");
  s1.PriceTick = 0.001;
  // Same contract with another tick: the first answer is kept, so the stored PriceTick stays 0.001
  // and the view gets the code once.
  auto s2 = s1;
  s2.PriceTick = 0.5;
  CKIRVQvexJQTradingAccountField a{};
  a.UsefulMoney = 100.004;
  a.RiskLivePercent = 0.25;
  a.RiskLiveLevel = '2';
  // The balances differ by 0.003 and both are 100.00 to two decimals, so the two answers bring
  // only one WM_ZJLOG_DUE.
  auto a2 = a;
  a2.UsefulMoney = 100.001;
  CKIRVQvexJQPositionField p{};
  p.ExchangeID = '1';
  set_field(p.SecurityID, "10005678");
  p.PosiDirection = '2';
  p.TodayPos = 3;
  // Same position with a last price: it updates the stored entry and brings no second log message.
  // The other direction below is a separate position.
  auto p_last = p;
  p_last.LastPrice = 0.2;
  auto p_other_side = p;
  p_other_side.PosiDirection = '3';
  CKIRVQvexJQShareholderAccountField sh{};
  sh.ExchangeID = '1';
  set_field(sh.ShareholderID, "A1");
  // A second account on the same exchange; after all three answers one shareholder entry is left
  // for that exchange.
  auto sh2 = sh;
  set_field(sh2.ShareholderID, "A2");
  ctx.security_busy = 1;
  ctx.query_busy = 1;
  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRspQrySecurity(&s1, nullptr, 1, false);
    s.OnRspQrySecurity(&s2, nullptr, 1, false);
  });
  EXPECT_EQ(ctx.securities.find("10005678_1")->PriceTick, 0.001);
  EXPECT_EQ(view.contracts(), std::vector<std::string>{"10005678"});
  EXPECT_EQ(ctx.query_busy.load(), 1);
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspQrySecurity(nullptr, nullptr, 1, true); });
  EXPECT_EQ(ctx.security_busy.load(), 0);
  EXPECT_EQ(ctx.query_busy.load(), 1);  // a contract answer never releases the other chain
  // Drops what the contract answers posted, so the list checked below holds only the messages of
  // the next answers.
  view.port.take();

  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRspQryTradingAccount(&a, nullptr, 2, false);
    s.OnRspQryTradingAccount(&a2, nullptr, 2, true);
    s.OnRspQryPosition(&p, nullptr, 3, false);
    s.OnRspQryPosition(&p_last, nullptr, 3, false);
    s.OnRspQryPosition(&p_other_side, nullptr, 3, true);
    s.OnRspQryShareholderAccount(&sh, nullptr, 4, false);
    s.OnRspQryShareholderAccount(&sh, nullptr, 4, false);
    s.OnRspQryShareholderAccount(&sh2, nullptr, 4, true);
  });
  auto stored = ctx.state->copy_trading_account();
  EXPECT_EQ(stored.RiskLivePercent, 0.25);
  EXPECT_EQ(stored.RiskLiveLevel, '2');
  // Funds, positions and shareholders each post their ready message once, at the last answer, and
  // the log messages come before it.
  EXPECT_EQ(view.port.all(), (std::vector<Posted>{{WM_ZJLOG_DUE, 0, 0}, {WM_FUNDS_READY, 0, 0},
                                                  {WM_GPLOG_DUE, 0, 0}, {WM_GPLOG_DUE, 0, 0},
                                                  {WM_POSITIONS_READY, 0, 0}, {WM_SHAREHOLDERS_READY, 0, 0}}));
  EXPECT_EQ(ctx.state->copy_positions().size(), 2u);
  EXPECT_EQ(ctx.state->copy_positions()[0].LastPrice, 0.2);
  EXPECT_EQ(ctx.position_keys.size(), 2u);
  EXPECT_EQ(ctx.position_write_queue.size(), 2u);
  EXPECT_EQ(ctx.state->copy_shareholders().size(), 1u);
  EXPECT_EQ(ctx.query_busy.load(), 0);
}

TEST_F(TraderFixture, AnswersWithNoViewStillClearTheirBusyFlag) {
  ctx.query_busy = 1;
  // The flag must be cleared before any early return for a missing view; left at 1, it would keep
  // the query chain busy for good.
  call([](CKIRVQvexJQTraderSpi& s) { s.OnRspQryOrder(nullptr, nullptr, 1, true); });
  EXPECT_EQ(ctx.query_busy.load(), 0);
  ctx.query_busy = 1;
  call([](CKIRVQvexJQTraderSpi& s) { s.OnRspQryTrade(nullptr, nullptr, 1, true); });
  EXPECT_EQ(ctx.query_busy.load(), 0);
}

TEST_F(TraderFixture, TransferableQuantityIsNeverAHugeNumber) {
  spi().set_view(&view);
  CKIRVQvexJQRspInquiryStockPositionField r{};
  r.HistoryPos = 1000;
  r.TodayBSPos = 200;
  r.HistoryPosFrozen = 300;
  call([r](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspInquiryStockPosition(&r, nullptr, 1); });
  // 1000 held + 200 bought today - 300 frozen = 900.
  EXPECT_EQ(ctx.state->transferable(), "900");
  CKIRVQvexJQStockPositionField neg{};
  neg.HistoryPosFrozen = 5;
  call([neg](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspQryStockPosition(&neg, nullptr, 1, true); });
  // 0 + 0 - 5 is negative and is shown as 0; an unsigned result would wrap round to a huge number.
  EXPECT_EQ(ctx.state->transferable(), "0");
  EXPECT_EQ(view.port.count(WM_STOCK_INQUIRY_DONE), 2);
}

TEST_F(TraderFixture, LatencyFromTheTraceTextAndTheCancelStamp) {
  ctx.config.TraceS = 1;
  ctx.config.counter_frequency = 3e6;
  // Integer division makes this 100 ms, and the check below pins the counter at 1,000,000 ticks.
  clock.advance_ms(1003000 / 10000 * 1);  // counter at 1,003,000 ticks below
  ASSERT_EQ(clock.counter(), 1000000);
  clock.advance_ms(0);
  auto o = order('1', "9", '1', '2');
  // The order carries the counter value of its sending as text. The report comes at 1,000,000, so
  // 1,000,000 - 997,000 = 3,000 ticks have passed.
  set_field(o.BInfo, "997000");
  call([o](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&o); });
  auto stats = ctx.latency.snapshot();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].MaxUs, 1000);  // 3,000 ticks at 3 MHz
  // Starts with one sample of 4. After 5, 3 and 0 the sum is 12 over 4 samples; the 0 is counted
  // but does not become the minimum, which stays 3.
  LatencyStat l{'1', '1', '2', 4, 4, 4, 1};
  for (int us : {5, 3, 0}) l.add(us);
  EXPECT_EQ(l.MaxUs, 5);
  EXPECT_EQ(l.MinUs, 3);
  EXPECT_EQ(l.SumUs, 12);
  EXPECT_EQ(l.Count, 4);
}

TEST_F(TraderFixture, CancelOrderCopiesTheOrderAndLogsTheResult) {
  login();
  ctx.config.RLog = 1;
  auto o = order('2', "555", '1');
  o.FrontID = 3;
  o.SessionID = 4;
  set_field(o.InvestorID, "U1");
  EXPECT_EQ(ctx.state->CancelOrder(o, cancel_sight_of(o)), 0);
  // With the API logged out the wrapper refuses, and CancelOrder must pass that -1 on as well as
  // log it.
  api->logged_in = false;
  EXPECT_EQ(ctx.state->CancelOrder(o, cancel_sight_of(o)), -1);
  auto a = api->requests("ReqInputOrderAction").back().as<CKIRVQvexJQInputOrderActionField>();
  EXPECT_STREQ(a.OrderSysID, "555");
  EXPECT_EQ(a.ExchangeID, '2');
  EXPECT_EQ(a.FrontID, 3);
  EXPECT_EQ(a.SessionID, 4);
  // Not copied from the order: CancelOrder sets the flag itself to make the request a cancel.
  EXPECT_EQ(a.OrderActionFlag, '0');
  // The log is buffered; without the flush the file read below could lack the lines.
  ctx.state->m_logFile.flush();
  EXPECT_EQ(slurp(dir / "log/log.txt"), std::string(GBK("撤单发送成功！\r\n")) + GBK("撤单发送失败！\r\n"));
}

// An order split into children: once the front refuses one, the last
// message (the status pane) tells the whole order, the refused lots and
// their reasons first, and each later answer brings it up to date; each
// refusal keeps its own log line.
// Children that never went out are not counted, an order of one child and
// orders of no split say only their own refusal, and a split whose answers
// are all in is let go.
TEST_F(TraderFixture, ARefusedChildTellsItsWholeSplitOrder) {
  spi().set_view(&view);
  // Delivers the front's answer to one child of 100 lots, accepted when refusal is null, and
  // returns the status text afterwards.
  auto answer = [&](int ref, const char* refusal) {
    CKIRVQvexJQInputOrderField o{};
    set_field(o.SecurityID, "10000001");
    o.OrderRef = ref;
    o.VolumeTotalOriginal = 100;
    auto e = error(refusal ? 20496 : 0, refusal ? refusal : "");
    call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspInputOrder(&o, &e, ref); });
    return from_gbk(ctx.last_message());
  };
  const std::string funds = to_gbk("ZORVI:资金不足");
  const std::string volume = to_gbk("ZORVI:数量不足");
  const int split = ctx.splits.open("10000001");
  for (int ref = 11; ref <= 15; ++ref) ctx.splits.sent(split, ref, 100);
  ctx.splits.unsent(split, 15);  // the rate limit: no answer comes
  // A marker: if it is still there after the first answer, that answer wrote no message.
  ctx.set_last_message("before");
  EXPECT_EQ(answer(11, nullptr), "before");  // taken: nothing to tell yet
  // Of the four children sent, 11 is accepted and 12 refused, so 13 and 14 are still awaited.
  EXPECT_EQ(answer(12, funds.c_str()),
            "20230908 10:00:00 [10000001]被拒绝1笔共100张: ZORVI:资金不足, 拆单4笔, 已受理1笔共100张, 待答复2笔 \r\n");
  EXPECT_EQ(answer(13, nullptr),
            "20230908 10:00:00 [10000001]被拒绝1笔共100张: ZORVI:资金不足, 拆单4笔, 已受理2笔共200张, 待答复1笔 \r\n");
  // Says that no more children will follow. Only then can the last answer finish the split and let
  // it go.
  ctx.splits.close(split);
  // Two different reasons are joined by a slash, and the part about awaited answers is gone
  // because none is left.
  EXPECT_EQ(answer(14, volume.c_str()),
            "20230908 10:00:00 [10000001]被拒绝2笔共200张: ZORVI:资金不足/ZORVI:数量不足, 拆单4笔, 已受理2笔共200张 \r\n");
  EXPECT_EQ(ctx.splits.open_splits(), 0u);
  // Each refusal has its own line; every message went to the status pane.
  EXPECT_EQ(from_gbk(logged()),
            "20230908 10:00:00 [10000001]ZORVI:资金不足 \r\n20230908 10:00:00 [10000001]ZORVI:数量不足 \r\n");
  EXPECT_EQ(view.port.count(WM_SHOW_STATUS), 5);

  // A split of one child, and an order of no split: their own refusal.
  const int single = ctx.splits.open("10000001");
  ctx.splits.sent(single, 21, 100);
  ctx.splits.close(single);
  EXPECT_EQ(answer(21, funds.c_str()), "20230908 10:00:00 [10000001]ZORVI:资金不足 \r\n");
  // Reference 22 was never added to a split, so the lookup finds nothing and the plain refusal is
  // shown.
  EXPECT_EQ(answer(22, funds.c_str()), "20230908 10:00:00 [10000001]ZORVI:资金不足 \r\n");
  EXPECT_EQ(ctx.splits.open_splits(), 0u);
}
