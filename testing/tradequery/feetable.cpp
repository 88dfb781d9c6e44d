/*
 * Reads a comma-separated fee file into a table of rules, refusing the whole file at the first
 * line it cannot accept. Each line is split into cells; the four leading ones are checked in order
 * and make the rule's key, and each later name is looked up in the descriptor of the row record
 * its list answers with. Rules gather in a local table that replaces the caller's at the end, so
 * callers see a complete load or no change.
 */
#include "feetable.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "qvex_records.h"
#include "recordcopy.h"
#include "tablefile.h"

namespace KirvTest {

namespace {

// The early return matters: for a text of blanks alone the first search gives npos, and substr
// from there throws. A carriage return is not stripped.
std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char above 127 may
  // become; hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const KirvBase::QvexFieldDescriptor& row_of(FeeList list) {
  return list == FeeList::kTrading ? QrySearchTradingFeeSet::m_descriptor
                                   : QrySearchInvestorTradingFeeSet::m_descriptor;
}

const char* list_name(FeeList list) { return list == FeeList::kTrading ? "trading" : "investor"; }

}  // namespace

char security_type(std::string_view security) {
  return security.size() == 8 ? kSecurityTypeOption : kSecurityTypeStock;
}

bool load_fee_table(const std::string& path, FeeTable& out, std::string& error) {
  std::ifstream in;
  if (!open_table(path, in, error)) return false;
  FeeTable table;
  std::map<std::tuple<FeeList, char, char, char>, int> seen;  // rule -> its line
  std::string line;
  for (int number = 1; next_table_line(in, line, number); ++number) {
    // A # opens a comment only as the first non-blank character; further along it stays part of
    // its cell. Skipped lines still advance number, so messages match the file.
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(trimmed(cell));
    if (cells.size() < 4) {
      error = where + "expected list,exchange,type,class,Member=value...";
      return false;
    }
    FeeRule rule;
    if (cells[0] == "trading") {
      rule.list = FeeList::kTrading;
    } else if (cells[0] == "investor") {
      rule.list = FeeList::kInvestor;
    } else {
      error = where + "list \"" + cells[0] + "\" is neither trading nor investor";
      return false;
    }
    if (cells[1] != "1" && cells[1] != "2") {
      error = where + "exchange \"" + cells[1] + "\" is neither 1 nor 2";
      return false;
    }
    rule.exchange = cells[1][0];
    if (cells[2] == "option") {
      rule.security_type = kSecurityTypeOption;
    } else if (cells[2] == "stock") {
      rule.security_type = kSecurityTypeStock;
    } else {
      error = where + "type \"" + cells[2] + "\" is neither option nor stock";
      return false;
    }
    if (cells[3].size() != 1 || !std::isupper(static_cast<unsigned char>(cells[3][0]))) {
      error = where + "business class \"" + cells[3] + "\" is not one capital letter (A buy open, C sell open)";
      return false;
    }
    rule.business_class = cells[3][0];
    const KirvBase::QvexFieldDescriptor& d = row_of(rule.list);
    for (std::size_t i = 4; i < cells.size(); ++i) {
      const std::size_t eq = cells[i].find('=');
      if (eq == std::string::npos) {
        error = where + "\"" + cells[i] + "\" is no Member=value";
        return false;
      }
      const std::string name = trimmed(cells[i].substr(0, eq));
      const std::string value = trimmed(cells[i].substr(eq + 1));
      // A name must be in the row and also be a double; the type test keeps the row's other
      // members out of the figures.
      const auto* member = find_member(d, upper(name));
      if (!member || member->type != KirvBase::DT_DOUBLE) {
        error = where + "\"" + name + "\" is no amount of " +
                (rule.list == FeeList::kTrading ? "a trading" : "an investor") + "-fee row (its ratios and fees, e.g. " +
                (rule.list == FeeList::kTrading ? "StampTaxRatioByAmt" : "RatioByAmt") + ")";
        return false;
      }
      // Stored names are upper case, so a repeat spelled in another case is caught too.
      for (const auto& [named, v] : rule.figures) {
        if (named == upper(name)) {
          error = where + name + " is given twice";
          return false;
        }
      }
      char* end = nullptr;
      const double amount = std::strtod(value.c_str(), &end);
      // An empty value needs its own test, since strtod then stops at the terminator and gives 0.
      // isfinite refuses nan, which would pass the test for below 0, and overflow such as 1e999.
      if (value.empty() || *end != '\0' || !std::isfinite(amount) || amount < 0) {
        error = where + name + " \"" + value + "\" is no amount: a number of 0 or more";
        return false;
      }
      rule.figures.emplace_back(upper(name), amount);
    }
    // Two rules of one row would answer two rows the desk cannot tell
    // apart: it takes the first.
    const auto [first, added] =
        seen.try_emplace({rule.list, rule.exchange, rule.security_type, rule.business_class}, number);
    // A refused try_emplace leaves the earlier entry in place, so first->second is the line of the
    // first rule with this key.
    if (!added) {
      error = where + list_name(rule.list) + " fees of exchange " + cells[1] + ", " + cells[2] + ", class " +
              cells[3] + " are listed already on line " + std::to_string(first->second);
      return false;
    }
    table.rules.push_back(std::move(rule));
  }
  out = std::move(table);
  return true;
}

std::string default_fee_table() { return ORVANTA_FEE_TABLE; }

}  // namespace KirvTest
