/*
 * Builds and starts the trader API object, logs in with a description of this terminal, and offers
 * the requests as free functions over the context. TdCreateApi hands the new object to
 * ctx.requests, and later calls reach it through there. TdLogin gathers the disk serial and the
 * connection information into one text, which is why the connection information is requested as
 * soon as the object is started. The order, exercise and combination wrappers add a null check;
 * the sending itself is left to ctx.requests.
 */
#include "trader_adapter.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "desk_context.h"
#include "desk_util.h"
#include "trader_spi.h"
#include "zk_object.h"

namespace orv::desk {

namespace {

constexpr std::size_t kMaxFrontText = 1023;

// Whole addresses of a comma list that fit in the API's limit.
std::string fit_fronts(DeskContext& ctx, const std::string& fronts) {
  // A list that fits is passed on as it stands, without being split.
  if (fronts.size() <= kMaxFrontText) return fronts;
  std::string kept;
  std::size_t pos = 0;
  while (pos <= fronts.size()) {
    std::size_t comma = fronts.find(',', pos);
    if (comma == std::string::npos) comma = fronts.size();
    std::string one = fronts.substr(pos, comma - pos);
    // The extra 1 is the comma before every address but the first. With 1000 characters kept, an
    // address of 22 makes 1023 and fits; one of 23 ends the loop, even if a shorter one follows.
    std::size_t need = kept.size() + (kept.empty() ? 0 : 1) + one.size();
    if (need > kMaxFrontText) break;
    if (!kept.empty()) kept += ',';
    kept += one;
    pos = comma + 1;
  }
  ctx.log(strf("%s [TD]front list longer than %zu characters: only [%s] registered\r\n", ctx.stamp().c_str(),
               kMaxFrontText, kept.c_str()));
  return kept;
}

bool alnum_at(const std::string& s, std::size_t i) {
  return i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]));
}

// Both ends of the range are included and each word gives its high byte first: 0x5744 becomes
// "WD". Blanks are dropped inside the text too, so the result can be shorter than two characters a
// word.
std::string words_text(const std::uint16_t* words, int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    char hi = static_cast<char>(words[i] >> 8), lo = static_cast<char>(words[i] & 0xFF);
    if (hi != ' ') out += hi;
    if (lo != ' ') out += lo;
  }
  while (!out.empty() && (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == 0)) out.pop_back();
  return std::string(out.c_str());  // up to a NUL
}

}  // namespace

void TdReleaseApi(DeskContext& ctx) { ctx.requests.release(); }

void TdCreateApi(DeskContext& ctx) {
  // Leaves before the release, so without a state or a factory an existing API object stays in
  // use.
  if (!ctx.state || !ctx.trader_factory) return;
  TdReleaseApi(ctx);
  make_directory(ctx.path(".\\jy"));
  std::string flow_dir = ctx.path(".\\jy") + "/";
  CKIRVQvexJQTraderApi* api = ctx.trader_factory(flow_dir.c_str(), true);
  // The old object is already released here, so after a failed creation gate() answers -1.
  if (!api) return;
  // Must come before request_connection_info(), which finds the object through the state and would
  // otherwise return -1.
  ctx.requests.attach(api);
  api->RegisterSpi(ctx.state->m_pTradeSpi.get());
  std::string fronts = fit_fronts(ctx, ctx.state->m_strTdFront);
  api->RegisterFront(fronts.c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Latest);
  api->SubscribePublicFlow(KIRVJQAPI::Latest);
  api->Init();
  ctx.requests.request_connection_info();
}

std::string terminal_info(const CKIRVQvexJQConnectionInfoField& c, const std::string& hd) {
  auto part = [](const char* name, const std::string& v, std::size_t max) {
    // A value that is empty or too long becomes NA and is never cut: a serial of 20 characters is
    // kept, one of 21 gives "HD=NA;".
    return std::string(name) + (v.size() >= 1 && v.size() <= max ? v : std::string("NA")) + ";";
  };
  return "PC;" + part("IIP=", field(c.OuterIPAddress), 15) + part("IPORT=", strf("%d", c.OuterPort), 5) +
         part("LIP=", field(c.InnerIPAddress), 15) + part("MAC=", field(c.MacAddress), 18) + part("HD=", hd, 20);
}

bool ConvertIdentifyData(const std::uint16_t* words, std::string& serial, std::string& model) {
  std::string s = words_text(words, 10, 19);
  std::string m = words_text(words, 27, 46);
  // Refused words leave serial and model untouched. A twentieth character exists only when no
  // blank was dropped from the ten words.
  if (!(alnum_at(s, 0) || alnum_at(s, 19))) return false;
  serial = s;
  model = m;
  return true;
}

std::string DecodeDescriptorString(const char* d, std::size_t size, std::size_t offset) {
  if (offset == 0 || offset >= size) return std::string();
  const char* text = d + offset;
  // The descriptor need not end in a NUL; the search stops at its size.
  std::size_t len = strnlen(text, size - offset);
  auto hex = [](char c) -> int {
    // A blank counts as the digit 0, so "4 " reads as 0x40 and two blanks as a zero byte, which is
    // skipped below.
    if (std::isspace(static_cast<unsigned char>(c))) return 0;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  // Hex needs whole pairs: "5744" gives "WD", while an odd length goes straight to the plain
  // reading.
  bool decoded = len % 2 == 0;
  for (std::size_t i = 0; decoded && i + 1 < len + 1 && i < len; i += 2) {
    int a = hex(text[i]), b = hex(text[i + 1]);
    if (a < 0 || b < 0) {
      decoded = false;
      break;
    }
    unsigned char byte = static_cast<unsigned char>(a * 16 + b);
    if (byte != 0 && !std::isprint(byte)) {
      decoded = false;
      break;
    }
    if (byte) out += static_cast<char>(byte);
  }
  // One bad pair discards what was decoded so far, and the text is read again from its start as
  // plain characters: "S3X9" stays "S3X9" because S is no hex digit.
  if (!decoded) {
    out.clear();
    std::size_t i = 0;
    while (i < len && std::isprint(static_cast<unsigned char>(text[i]))) out += text[i++];
    if (i < len) out.clear();  // stopped at a non-printable character before the NUL
  }
  return trim(out);
}

std::string ReadHardDiskSerial(const DiskSerialSources& sources) {
  std::string serial, model;
  for (int drive : {0, 1}) {
    // Cleared for each drive, so the second never sees words left by the first.
    std::uint16_t words[256] = {};
    if (sources.identify && sources.identify(drive, words) && ConvertIdentifyData(words, serial, model)) return serial;
  }
  for (const std::string& s : orv::sysinfo::sysfs_disk_serials(sources.sys_root)) {
    if (alnum_at(s, 0) || alnum_at(s, 19)) return s;
  }
  return std::string();
}

int TdLogin(DeskContext& ctx, const std::string& account, const std::string& password) {
  if (!ctx.state) return -2;
  CKIRVQvexJQReqUserLoginField rec;
  std::memset(&rec, 0, sizeof rec);
  rec.LogInAccountType = '0';
  set_field(rec.LogInAccount, account);
  set_field(rec.Password, password);
  // A reader set in the context replaces the hardware search. The serial used is kept in
  // ctx.disk_serial, the volume serial included.
  std::string serial = ctx.disk_serial_reader ? ctx.disk_serial_reader() : ReadHardDiskSerial();
  ctx.disk_serial = serial.empty() ? std::string(ZkObject::GetDiskSerial().GetString()) : serial;
  set_field(rec.UserProductInfo, "qjOVA0708");
  rec.Lang = '0';
  set_field(rec.TerminalInfo, terminal_info(ctx.state->copy_connection_info(), ctx.disk_serial));
  int r = ctx.requests.login(rec);
  // The password is wiped from the record once the call has returned. The volatile pointer keeps
  // the compiler from dropping writes to memory that is not read again.
  volatile char* p = rec.Password;
  for (std::size_t i = 0; i < sizeof rec.Password; ++i) p[i] = 0;
  return r;
}

int TdQryShareholderAccount(DeskContext& ctx) { return ctx.requests.query_shareholders(); }

int TdQryTradingAccount(DeskContext& ctx) { return ctx.requests.query_trading_account(); }

int TdInputOrder(DeskContext& ctx, CKIRVQvexJQInputOrderField* rec, const OrderSight& seen) {
  // The null test comes before the gate, so a null record gives kNullRecord even without a state
  // or a login.
  return rec ? ctx.requests.send(*rec, seen) : kNullRecord;
}

int TdInputExercise(DeskContext& ctx, CKIRVQvexJQInputExerciseField* rec, const LineSight& seen) {
  return rec ? ctx.requests.send(*rec, seen) : kNullRecord;
}

int TdInputExerciseAction(DeskContext& ctx, CKIRVQvexJQInputExerciseActionField* rec, const CancelSight& seen) {
  return rec ? ctx.requests.send(*rec, seen) : kNullRecord;
}

int TdInputCombOrder(DeskContext& ctx, CKIRVQvexJQInputCombOrderField* rec, const LineSight& seen) {
  return rec ? ctx.requests.send(*rec, seen) : kNullRecord;
}

int TdInputCombOrderAction(DeskContext& ctx, CKIRVQvexJQInputCombOrderActionField* rec, const CancelSight& seen) {
  return rec ? ctx.requests.send(*rec, seen) : kNullRecord;
}

int TdQrySecurity(DeskContext& ctx, const std::string& code, char exchange) {
  return ctx.requests.query_security(code, exchange);
}

std::string counter_text(std::int64_t counter) {
  // The format pads to 32 characters and trim() removes the blanks: 1234567 comes out as
  // "1234567". Counters above 2^53 are rounded to the nearest double.
  return trim(strf("%32.0f", static_cast<double>(counter)));
}

}  // namespace orv::desk
