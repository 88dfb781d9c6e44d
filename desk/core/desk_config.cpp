/*
 * Fills DeskConfig from the kDeskSettings table, where a row gives the file, section, key,
 * fallback and member, so loading is one loop over the rows picked by reader bit. The constructor
 * stores the fallbacks first; load_start_settings and load_view_settings then overwrite the rows
 * that are theirs. Both file paths in the config must be set before either load. plxdfile stays
 * out of the loop because its value needs a date.
 */
#include "desk_config.h"

#include <cstdio>
#include <cstdlib>

#include "desk_path.h"
#include "desk_settings.h"
#include "desk_util.h"
#include "profile.h"

namespace orv::desk {

// Splits at the first comma only: "65,A" gives code 65 and label "A", and "188,," keeps the second
// comma as the label.
HotKey parse_hot_key(const std::string& value) {
  HotKey k;
  size_t comma = value.find(',');
  if (comma == std::string::npos) return k;
  k.code = profile_parse_int(value.substr(0, comma));
  k.label = value.substr(comma + 1);
  return k;
}

std::span<const Setting> desk_settings() { return kDeskSettings; }

const std::string& setting_file(const DeskConfig& cfg, const Setting& s) {
  return s.file == IniFile::Config ? cfg.config_ini : cfg.address_ini;
}

namespace {

std::string replace_first(std::string text, const std::string& what, const std::string& with);

std::string key_of(const Setting& s, int number) { return replace_first(s.key, "%d", std::to_string(number)); }

// The value of a row as read from text (the default or the file's).
void store(DeskConfig& c, const Setting& s, const std::string& text) {
  std::visit(
      [&](auto member) {
        using M = decltype(member);
        // A row without a member holds monostate, matches no branch and is left alone, so the
        // constructor can pass such rows through here.
        if constexpr (std::is_same_v<M, int DeskConfig::*>) c.*member = profile_parse_int(text);
        else if constexpr (std::is_same_v<M, double DeskConfig::*>) c.*member = std::strtod(text.c_str(), nullptr);
        else if constexpr (std::is_same_v<M, std::string DeskConfig::*>) c.*member = text;
        else if constexpr (std::is_same_v<M, HotKey DeskConfig::*>) c.*member = parse_hot_key(text);
      },
      s.member);
}

// Reads one row into its member. The batch path has a rule of its own.
void load(DeskConfig& c, const Setting& s) {
  const std::string& file = setting_file(c, s);
  switch (s.type) {
    case KeyType::Int:
    case KeyType::Flag:
      // std::get throws std::bad_variant_access when the member is not an int, so an Int or Flag
      // row must point at an int.
      c.*std::get<int DeskConfig::*>(s.member) = read_setting_int(file, s);
      break;
    // Left for load_view_settings, which has the date the placeholder needs.
    case KeyType::BatchPath:
      break;
    default:
      store(c, s, read_setting_text(file, s));
  }
}

void load_rows(DeskConfig& c, ReadBy reader) {
  for (const Setting& s : kDeskSettings)
    if ((s.read_by & reader) && !std::holds_alternative<std::monostate>(s.member)) load(c, s);
}

std::string replace_first(std::string text, const std::string& what, const std::string& with) {
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

DeskConfig::DeskConfig() {
  for (const Setting& s : kDeskSettings)
    if (s.type != KeyType::BatchPath) store(*this, s, s.fallback);
}

int read_setting_int(const std::string& file, const Setting& s) {
  return profile_int(file, s.section, key_of(s, 0).c_str(), profile_parse_int(s.fallback));
}

std::string read_setting_text(const std::string& file, const Setting& s, int number) {
  const bool whole = s.type == KeyType::WholeText || s.type == KeyType::BatchPath;
  return profile_string(file, s.section, key_of(s, number).c_str(), s.fallback, whole ? -1 : kTextKeyMax);
}

bool write_setting(const std::string& file, const Setting& s, const std::string& value) {
  return profile_write(file, s.section, key_of(s, 0).c_str(), value.c_str());
}

// Flag writes any nonzero value as 1; Money turns 1234.5 into "1234.50" and Ratio turns 0.5 into
// "0.500000". A row saved as None gives an empty string, just as an empty Text does, so only
// s.save tells them apart.
std::string saved_text(const DeskConfig& c, const Setting& s) {
  switch (s.save) {
    case SaveForm::Int: return strf("%d", c.*std::get<int DeskConfig::*>(s.member));
    case SaveForm::Flag: return c.*std::get<int DeskConfig::*>(s.member) ? "1" : "0";
    case SaveForm::Money: return strf("%.2f", c.*std::get<double DeskConfig::*>(s.member));
    case SaveForm::Ratio: return strf("%f", c.*std::get<double DeskConfig::*>(s.member));
    case SaveForm::Text: return c.*std::get<std::string DeskConfig::*>(s.member);
    case SaveForm::None: break;
  }
  return std::string();
}

void load_start_settings(DeskConfig& c) {
  // The account length follows the system in use, written before it is read.
  c.AccountUsing = read_setting_int(c.address_ini, desk_setting("AccountUsing"));
  if (c.AccountUsing == 1) write_setting(c.config_ini, desk_setting("khhlen"), "12");
  if (c.AccountUsing == 2) write_setting(c.config_ini, desk_setting("khhlen"), "8");
  load_rows(c, kReadAtStart);
  // After load_rows, because c.Prefixion holds its file value only once its row has been read.
  write_setting(c.config_ini, desk_setting("khhbwqz"), c.Prefixion);
}

void load_view_settings(DeskConfig& c, const LocalTime& today, double counter_frequency) {
  load_rows(c, kReadByView);
  if (c.TraceS) c.counter_frequency = counter_frequency;
  // Raises cjxssl to at least cdxssl: 5 against 10 becomes 10, while 20 stays. Both must be loaded
  // before the comparison.
  if (c.cjxssl < c.cdxssl) c.cjxssl = c.cdxssl;

  // Only the built-in default is formatted; a value read from the file is
  // never used as a format.
  constexpr const Setting& batch_file = desk_setting("plxdfile");
  auto value = profile_get(c.config_ini, batch_file.section, batch_file.key);
  // An empty value counts as missing, so both cases take the built-in path with its first %s
  // replaced.
  if (value && !value->empty())
    c.plxdfile = replace_date_placeholder(*value, today.ymd());
  else
    c.plxdfile = replace_first(batch_file.fallback, "%s", today.ymd());
}

}  // namespace orv::desk
