/*
 * Turns text into actions on a trading front: command-line arguments into its options, and console
 * lines into calls on a front that exists. Both share the parser of the six rates. Argument
 * parsing stops at the first bad argument with a message in error, and loads the accounts last. A
 * command answers in reply instead, where a usage text takes the place of an error.
 */
#include "frontoptions.h"

#include <cstdio>

#include <cstdlib>
#include <sstream>

namespace KirvTest {

namespace {

// The whole text must be a number: strtol leaves end at the first character it cannot use, so
// "12x" fails at the x. Empty text is tested apart, as end then points at the terminator just as
// after a good number. A number too big for long comes back as the nearest long, which the ranges
// used here refuse.
bool to_int(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// All six pieces are gathered before r is touched, so a bad list leaves the old rates in place. An
// empty piece, as in 1,,3,4,5,6, fails in to_int.
bool to_rates(const std::string& text, FrontRates& r) {
  std::vector<int> v;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    int n = 0;
    if (!to_int(piece, 0, 1'000'000, n)) return false;
    v.push_back(n);
  }
  if (v.size() != 6) return false;
  r = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

// Tests the form only, eight digits: 2024-1-5 also has eight characters and is refused at its
// first dash.
bool valid_day(const std::string& day) {
  if (day.size() != 8) return false;
  for (char c : day)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Written by hand beside the two parsers below: an option or command added there must be added
// here too.
std::string front_usage(const std::string& program) {
  return "usage: " + program + " --investors FILE [options]\n"
         "  --port N                 port on 127.0.0.1 (0: pick one; the port is printed)\n"
         "  --trading-day YYYYMMDD   trading day of login answers and records\n"
         "  --state-dir DIR          keep the private and public flows in DIR\n"
         "  --front-id N             FrontID of login answers\n"
         "  --rates I,A,SI,SA,ZI,ZA  the six rates of login answers\n"
         "  --rule SEC[@PRICE]=ACT   order script, first match wins (SEC * = any);\n"
         "                           ACT: accept | fill[:TRADES] | partial:VOLUME | reject[:ERRORID]\n"
         "  --default ACT            what an order no rule matches becomes (fill)\n"
         "  --scramble               send scrambled\n"
         "  --quiet                  no package log\n"
         "fault switches:\n"
         "  --refuse                 refuse connections\n"
         "  --close-after N          close a connection after N data packages sent\n"
         "  --gap-after-login        a sequence gap after each login answer\n"
         "  --oversize-after-login   a package over 4096 bytes after each login answer\n"
         "  --pointer-after-login    a pointer node after each login answer\n"
         "  --silent                 accept, then neither read nor write\n"
         "  --delay-ms N             answer requests N ms late\n"
         "  --flood N                N notices on an investor's private flow at its first login\n"
         "  --stream-before-login    serve flows 2 and 3 to subscriptions made before login\n"
         "  --keep-last-trade-id     reports that are not trades keep the last trade\n"
         "  --status-letters A,P,T,C order status letters: accepted, partly traded, all traded,\n"
         "                           cancelled (default 1,2,3,5)\n"
         "console commands (stdin): status MARKET STATUS [private] | rates I,A,SI,SA,ZI,ZA |\n"
         "  notice INVESTOR TEXT | flood INVESTOR N | transfer INVESTOR SECURITY VOLUME [yesterday] |\n"
         "  funds INVESTOR | positions INVESTOR |\n"
         "  gap | oversize | pointer | close | stop | restart | refuse on|off | silent on|off |\n"
         "  delay MS | sequences | quit\n";
}

// Options are stored in o as they are read, so after false it may be partly changed. Pass error in
// empty, since a text already there is kept in place of most messages about a bad value. A
// repeated option replaces the earlier value, except --rule, which adds one more rule.
bool parse_front_args(const std::vector<std::string>& args, TradeFrontOptions& o, bool& quiet, std::string& error) {
  std::string investors;
  quiet = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it: after --port --quiet the
    // port is read from --quiet, and fails as a number.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    int n = 0;
    if (a == "--port") {
      // A missing argument has left its own message in error, which is kept. The comma sets error
      // first and then returns false.
      if (!value(v) || !to_int(v, 0, 65535, n)) return error = error.empty() ? "bad --port" : error, false;
      o.port = static_cast<std::uint16_t>(n);
    } else if (a == "--investors") {
      if (!value(investors)) return false;
    } else if (a == "--trading-day") {
      if (!value(v) || !valid_day(v)) return error = error.empty() ? "bad --trading-day" : error, false;
      o.trading_day = v;
    } else if (a == "--state-dir") {
      if (!value(o.state_dir)) return false;
    } else if (a == "--front-id") {
      if (!value(v) || !to_int(v, 0, 1'000'000, n)) return error = error.empty() ? "bad --front-id" : error, false;
      o.front_id = n;
    } else if (a == "--rates") {
      if (!value(v) || !to_rates(v, o.rates)) return error = error.empty() ? "bad --rates" : error, false;
    } else if (a == "--rule") {
      OrderRule r;
      if (!value(v) || !parse_order_rule(v, r)) return error = error.empty() ? "bad --rule " + v : error, false;
      o.rules.push_back(r);
    } else if (a == "--default") {
      OrderRule r;
      // The action alone is no rule, so it is given the pattern for any security: reject becomes
      // *=reject and goes through the same parser as --rule.
      if (!value(v) || !parse_order_rule("*=" + v, r)) return error = error.empty() ? "bad --default" : error, false;
      o.default_rule = r;
    } else if (a == "--scramble") {
      o.scramble = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--refuse") {
      o.faults.refuse = true;
    } else if (a == "--close-after") {
      if (!value(v) || !to_int(v, 1, 1'000'000'000, n)) return error = error.empty() ? "bad --close-after" : error, false;
      o.faults.close_after = n;
    } else if (a == "--gap-after-login") {
      o.faults.gap_after_login = true;
    } else if (a == "--oversize-after-login") {
      o.faults.oversize_after_login = true;
    } else if (a == "--pointer-after-login") {
      o.faults.pointer_after_login = true;
    } else if (a == "--silent") {
      o.faults.silent = true;
    } else if (a == "--delay-ms") {
      if (!value(v) || !to_int(v, 0, 600'000, n)) return error = error.empty() ? "bad --delay-ms" : error, false;
      o.faults.delay_ms = n;
    } else if (a == "--flood") {
      if (!value(v) || !to_int(v, 0, 10'000'000, n)) return error = error.empty() ? "bad --flood" : error, false;
      o.faults.flood = n;
    } else if (a == "--stream-before-login") {
      o.faults.stream_before_login = true;
    } else if (a == "--status-letters") {
      // Four single letters and three commas make seven characters: in 1,2,3,5 the letters sit at
      // 0, 2, 4 and 6.
      if (!value(v) || v.size() != 7 || v[1] != ',' || v[3] != ',' || v[5] != ',')
        return error = "bad --status-letters (A,P,T,C)", false;
      o.status = {v[0], v[2], v[4], v[6]};
    } else if (a == "--keep-last-trade-id") {
      o.faults.keep_last_trade_id = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (investors.empty()) {
    error = "--investors is required";
    return false;
  }
  // The file is read only after every argument has passed, so --investors may stand anywhere among
  // them. Clearing first drops accounts that a reused o still holds.
  o.accounts.clear();
  return load_accounts(investors, o.accounts, error);
}

// False comes back only for quit; a misused or unknown command is answered in reply and returns
// true. An empty line gets an empty reply.
bool run_front_command(TradeFront& front, const std::string& line, std::string& reply) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  reply.clear();
  auto on_off = [&](bool& flag) {
    std::string v;
    in >> v;
    if (v != "on" && v != "off") return false;
    flag = v == "on";
    return true;
  };
  if (cmd.empty()) return true;
  if (cmd == "quit") return false;
  if (cmd == "status") {
    std::string market, status, priv;
    in >> market >> status >> priv;
    if (market.size() != 1 || status.size() != 1) {
      reply = "usage: status MARKET STATUS [private]";
      return true;
    }
    reply = "public sequence " + std::to_string(front.push_market_status(market[0], status[0], priv == "private"));
  } else if (cmd == "rates") {
    std::string v;
    in >> v;
    FrontRates r;
    if (!to_rates(v, r)) {
      reply = "usage: rates I,A,SI,SA,ZI,ZA";
      return true;
    }
    front.push_rate_change(r);
    reply = "rates sent";
  } else if (cmd == "notice") {
    std::string investor, text;
    in >> investor;
    std::getline(in >> std::ws, text);
    reply = "private sequence " + std::to_string(front.push_trading_notice(investor, text));
  } else if (cmd == "flood") {
    std::string investor;
    int n = 0;
    in >> investor >> n;
    // A missing or non-numeric count leaves n at 0, so this one test refuses it along with counts
    // below 1.
    if (investor.empty() || n <= 0) {
      reply = "usage: flood INVESTOR N";
      return true;
    }
    front.flood_private(investor, n);
    reply = "private sequence " + std::to_string(front.state().private_sequence(investor));
  } else if (cmd == "transfer") {
    std::string investor, security, when;
    int volume = 0;
    in >> investor >> security >> volume >> when;
    // A volume that is no number reads as 0 and fails the stream, so when stays empty and the
    // volume test refuses the command.
    if (investor.empty() || security.empty() || volume <= 0 || (!when.empty() && when != "yesterday")) {
      reply = "usage: transfer INVESTOR SECURITY VOLUME [yesterday]";
      return true;
    }
    reply = "private sequence " +
            std::to_string(front.push_transfer_position(investor, security, volume, when == "yesterday"));
  } else if (cmd == "positions") {
    // One line per side: exchange, security, direction, then yesterday's,
    // its frozen part, today's, its frozen part, and what may be closed.
    std::string investor;
    in >> investor;
    std::ostringstream out;
    for (const FrontPosition& p : front.state().positions_of(investor)) {
      // A position past 0 means a line is already there, so line breaks come between lines and
      // never after the last.
      if (out.tellp() > 0) out << "\n";
      out << "position " << investor << " " << (p.exchange ? p.exchange : '-') << " " << p.security << " "
          << p.direction << " " << p.history << " " << p.history_frozen() << " " << p.today << " "
          << p.today_frozen() << " " << p.closable();
    }
    // An investor without positions gets a text here, or the reply would end as ok.
    reply = out.tellp() > 0 ? out.str() : "positions " + investor + " none";
  } else if (cmd == "funds") {
    std::string investor;
    in >> investor;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", front.state().funds(investor));
    reply = "funds " + investor + " " + text;
  } else if (cmd == "gap") {
    front.send_sequence_gap();
  } else if (cmd == "oversize") {
    front.send_oversize();
  } else if (cmd == "pointer") {
    front.send_pointer_node();
  } else if (cmd == "close") {
    front.close_connections();
  } else if (cmd == "stop") {
    front.stop();
  } else if (cmd == "restart") {
    front.restart();
  } else if (cmd == "refuse" || cmd == "silent") {
    // set_faults takes the whole set, so one switch is changed in a copy of the current one and
    // the others are carried over.
    FrontFaults f = front.faults();
    if (!on_off(cmd == "refuse" ? f.refuse : f.silent)) {
      reply = "usage: " + cmd + " on|off";
      return true;
    }
    front.set_faults(f);
  } else if (cmd == "delay") {
    FrontFaults f = front.faults();
    // Minus one marks a missing number, since 0 is a valid delay.
    int ms = -1;
    in >> ms;
    if (ms < 0) {
      reply = "usage: delay MS";
      return true;
    }
    f.delay_ms = ms;
    front.set_faults(f);
  } else if (cmd == "sequences") {
    std::ostringstream out;
    out << "public " << front.state().public_sequence();
    for (const std::string& investor : front.state().investors())
      out << " " << investor << " " << front.state().private_sequence(investor);
    reply = out.str();
  } else {
    reply = "unknown command " + cmd;
    return true;
  }
  // Commands with no result to tell, such as gap or stop, get their answer here.
  if (reply.empty()) reply = "ok";
  return true;
}

}  // namespace KirvTest
