// Writes the settings reference of desk/core/README.md from the settings
// table (desk_settings.h), or checks that the README holds what it would
// write.
//   desk_settings_doc            prints the reference
//   desk_settings_doc --write F  replaces the reference in F
//   desk_settings_doc --check F  exit 1 when F's reference is not current
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "desk_settings.h"

namespace {

using namespace orv::desk;

// Both markers are written by reference() and searched for by main(), so after a change of their
// text an existing README is no longer recognised until its markers are changed too.
const char kBegin[] = "<!-- settings reference: generated from desk_settings.h by desk_settings_doc; edit the table, "
                      "then run scripts/desk-settings-doc.sh -->";
const char kEnd[] = "<!-- end of the settings reference -->";

const char* type_text(KeyType t) {
  switch (t) {
    case KeyType::Int: return "int";
    case KeyType::Flag: return "flag";
    case KeyType::Text: return "text (cut to 99)";
    case KeyType::WholeText: return "text (whole)";
    case KeyType::Decimal: return "decimal";
    case KeyType::HotKey: return "hot key";
    case KeyType::BatchPath: return "path (whole)";
  }
  return "";
}

// Names the set bits in a fixed order: start and view together give "start, view", and no known
// bit gives "-".
std::string readers(unsigned r) {
  std::string out;
  auto add = [&](unsigned bit, const char* name) {
    if (r & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  };
  add(kReadAtStart, "start");
  add(kReadByView, "view");
  add(kReadByNetTest, "network test");
  return out.empty() ? "-" : out;
}

// An empty default gets a word, because a pair of backticks with nothing between them would not
// show as code.
std::string code(const std::string& text) { return text.empty() ? "(empty)" : "`" + text + "`"; }

std::string reference() {
  std::ostringstream o;
  o << kBegin << "\n";
  o << "\nEvery key the desk keeps in `.\\config.ini` and `.\\address.ini`. Section and key names match without\n"
       "regard to case; a missing key gives its default. The member is the `DeskConfig` field the key fills;\n"
       "\"view\" is the view's settings load when it is first shown. A flag is an int, 0 off and anything else on;\n"
       "a hot key is \"virtual-key code,label\" and is off without a comma.\n";
  // One table per file: the settings are walked twice and filtered, so rows keep the order of the
  // settings table within each file.
  for (IniFile file : {IniFile::Config, IniFile::Address}) {
    o << "\n### " << (file == IniFile::Config ? "`.\\config.ini`" : "`.\\address.ini`") << "\n\n";
    o << "| section | key | type | default | member | read by | written by | meaning |\n";
    o << "|---|---|---|---|---|---|---|---|\n";
    for (const Setting& s : desk_settings()) {
      if (s.file != file) continue;
      // A setting whose member holds monostate fills no config field and shows "-"; for the others
      // the key itself is printed as the member name, so the two must be spelled alike.
      const bool kept = !std::holds_alternative<std::monostate>(s.member);
      o << "| " << s.section << " | `" << s.key << "` | " << type_text(s.type) << " | " << code(s.fallback) << " | "
        << (kept ? "`" + std::string(s.key) + "`" : std::string("-")) << " | " << readers(s.read_by) << " | "
        << (*s.written_by ? s.written_by : "-") << " | " << s.meaning << " |\n";
    }
  }
  o << "\n" << kEnd << "\n";
  return o.str();
}

bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ref = reference();
  // Exit codes: 0 for done or current, 1 for a stale reference under --check, 2 for wrong usage,
  // an unreadable file, missing markers or a failed write.
  if (argc == 1) {
    std::fputs(ref.c_str(), stdout);
    return 0;
  }
  const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!write && !check) {
    std::fprintf(stderr, "usage: %s [--write|--check README.md]\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!slurp(argv[2], text)) {
    std::fprintf(stderr, "%s: cannot read\n", argv[2]);
    return 2;
  }
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  // An end marker that comes before the begin marker is refused as well, since the length taken
  // below would wrap around.
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    std::fprintf(stderr, "%s: no settings reference markers\n", argv[2]);
    return 2;
  }
  // Takes in one newline after the end marker, because reference() ends with one. Without this a
  // current README would compare as different, and each --write would add a blank line. When the
  // marker ends the file, compare() sees an empty string and nothing is added.
  const size_t stop = end + std::strlen(kEnd) + (text.compare(end + std::strlen(kEnd), 1, "\n") == 0 ? 1 : 0);
  const std::string current = text.substr(begin, stop - begin);
  if (check) {
    if (current == ref) return 0;
    std::fprintf(stderr, "%s: the settings reference is not current; run scripts/desk-settings-doc.sh\n", argv[2]);
    return 1;
  }
  // A current file is not opened for writing, so its modification time stays as it was.
  if (current == ref) return 0;
  // Only the marked block is exchanged; the text before and after it goes back unchanged.
  text.replace(begin, stop - begin, ref);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 2;
}
