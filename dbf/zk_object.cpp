#include "zk_object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cfile.h"
#include "sysinfo.h"

namespace {

constexpr unsigned char kFiller = 0x01;  // pads a coded block; not found in text
constexpr int kOddShift = 3;             // simpleEncryt multipliers
constexpr int kEvenShift = 7;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct MarketCode {
  unsigned char code;
  const char* abbreviation;
  const char* name;  // GBK
};

// "沪A", "深A", "沪B", "深B" in GBK.
constexpr MarketCode kMarkets[] = {
    {'1', "SH", "\xbb\xa6" "A"},
    {'2', "SZ", "\xc9\xee" "A"},
    {'3', "HB", "\xbb\xa6" "B"},
    {'4', "SB", "\xc9\xee" "B"},
};

const MarketCode* market(unsigned char code) {
  for (const MarketCode& m : kMarkets)
    if (m.code == code) return &m;
  return nullptr;
}

// The '=' the appendix hangs from. The search steps back from the last byte
// two at a time, as files with this appendix were written. Coded bytes can be
// '=' too (a text byte 0xC2 codes to it), so a place counts first only when a
// whole appendix follows it: a count that the rest of the file holds. The
// first place found at all is the answer when no place has one (a file
// that has had no appendix yet). -1 when no '=' stands at an examined place.
long long find_anchor(const std::vector<char>& file) {
  long long first = -1;
  for (long long at = static_cast<long long>(file.size()) - 1; at >= 0; at -= 2) {
    if (file[static_cast<std::size_t>(at)] != '=') continue;
    if (first < 0) first = at;
    const std::uint64_t after = file.size() - static_cast<std::uint64_t>(at) - 1;
    if (after < 4) continue;
    std::int32_t count = 0;
    std::memcpy(&count, file.data() + at + 1, sizeof count);
    if (count >= 0 && static_cast<std::uint64_t>(count) <= (after - 4) / 8) return at;
  }
  return first;
}

std::vector<char> whole_file(CFile& file) {
  std::vector<char> bytes(static_cast<std::size_t>(file.GetLength()));
  file.Seek(0, CFile::begin);
  bytes.resize(file.Read(bytes.data(), static_cast<UINT>(bytes.size())));
  return bytes;
}

// Cuts a text into the pieces that Code takes, at most 8 bytes each. Decode
// drops white space at the start of a piece and filler bytes at its end, so
// a piece ends, where it can, before a byte that is not white space and on a
// byte that is not the filler; otherwise at 8 bytes, as before.
std::vector<std::string> code_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t take = std::min<std::size_t>(8, text.size() - at);
    if (at + take < text.size()) {
      for (std::size_t n = take; n >= 1; --n) {
        const std::size_t next = at + n;
        if (!is_space(text[next]) && static_cast<unsigned char>(text[next - 1]) != kFiller) {
          take = n;
          break;
        }
      }
    }
    pieces.push_back(text.substr(at, take));
    at += take;
  }
  return pieces;
}

}  // namespace

CString ZkObject::GetStrFrom(CString text, int n, char separator) {
  const std::string& s = text.str();
  if (s.find(separator) == std::string::npos) return text;
  if (n <= 0) return {};
  std::size_t at = std::string::npos;
  int seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == separator && ++seen == n) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return {};
  const std::size_t next = s.find(separator, at + 1);
  if (next == std::string::npos) return {};
  CString field(s.substr(at + 1, next - at - 1));
  field.Trim();
  return field;
}

int ZkObject::GetCCount(const char* text, char ch) {
  if (!text) return 0;
  int count = 0;
  for (const char* p = text; *p; ++p) count += *p == ch;
  return count;
}

CString ZkObject::GetDefFromStr(CString text, int n, char separator) {
  const std::string key = std::to_string(n) + "=";
  const std::string& s = text.str();
  const std::size_t at = s.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = s.find(separator, at);
  if (end == std::string::npos || end < at + key.size()) return {};
  return CString(s.substr(at + key.size(), end - at - key.size()));
}

CString ZkObject::GetAJysFrmScdm(unsigned char code) {
  const MarketCode* m = market(code);
  return m ? CString(m->abbreviation) : CString();
}

CString ZkObject::GetSJysFrmScdm(unsigned char code) {
  const MarketCode* m = market(code);
  return m ? CString(m->name) : CString();
}

unsigned char ZkObject::GetScdmFrmJys(const char* exchange) {
  if (!exchange) return '0';
  for (const MarketCode& m : kMarkets)
    if (std::strcmp(exchange, m.abbreviation) == 0) return m.code;
  return '0';
}

CString ZkObject::GetHostIp(char* hostName, int size) {
  if (!hostName || size <= 0) return {};
  const std::string name = orv::sysinfo::host_name();
  if (name.empty()) return {};
  std::strncpy(hostName, name.c_str(), static_cast<std::size_t>(size) - 1);
  hostName[size - 1] = '\0';
  return CString(orv::sysinfo::ipv4_of_host(name));
}

CString ZkObject::GetMacAddress() { return CString(orv::sysinfo::first_mac_address()); }

CString ZkObject::GetDiskSerial() {
  orv::sysinfo::VolumeInfo info;
  if (!orv::sysinfo::root_volume_info(info)) return {};
  CString text;
  text.Format("%llx-%ld-%ld-%s", static_cast<unsigned long long>(info.serial), info.max_component_length,
              info.flags, info.file_system.c_str());
  return text;
}

CString ZkObject::GetDiskInfo(int drive) { return CString(orv::sysinfo::physical_drive_serial(drive)); }

double ZkObject::Code(const char* text) {
  unsigned char block[8];
  std::memset(block, kFiller, sizeof block);
  const std::size_t n = text ? std::min<std::size_t>(std::strlen(text), 8) : 0;
  if (n > 0) std::memcpy(block, text, n);
  std::reverse(block, block + 8);
  for (unsigned char& b : block) b = static_cast<unsigned char>(~b);
  double value;
  std::memcpy(&value, block, sizeof value);
  return value;
}

CString ZkObject::Decode(const double* coded) {
  if (!coded) return {};
  unsigned char block[8];
  std::memcpy(block, coded, sizeof block);
  for (unsigned char& b : block) b = static_cast<unsigned char>(~b);
  std::size_t first = 0;
  while (first < 8 && block[first] == kFiller) ++first;
  std::string text;
  for (std::size_t i = first; i < 8 && block[i] != 0; ++i) text += static_cast<char>(block[i]);
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::reverse(text.begin(), text.end());
  return CString(text);
}

int ZkObject::Encryption(const char* text, const char* path) {
  std::vector<double> blocks;
  for (const std::string& piece : code_pieces(text ? text : "")) blocks.push_back(Code(piece.c_str()));
  CFile file(path, CFile::modeReadWrite | CFile::shareDenyNone);
  const std::vector<char> bytes = whole_file(file);
  const long long equals = find_anchor(bytes);
  // Nothing to anchor the appendix to: leave the file as it is.
  if (equals < 0) return 0;
  // An earlier, longer appendix leaves bytes behind the new one, where a
  // later search from the end could take a coded '=' for the anchor: empty
  // blocks (they decode to nothing) cover them, whole blocks to the end.
  const std::uint64_t from = static_cast<std::uint64_t>(equals) + 1 + 4;
  const std::uint64_t end = from + blocks.size() * sizeof(double);
  if (end < bytes.size()) blocks.resize(blocks.size() + (bytes.size() - end + 7) / 8, Code(""));
  const std::int32_t count = static_cast<std::int32_t>(blocks.size());
  file.Seek(equals + 1, CFile::begin);
  file.Write(&count, sizeof count);
  if (!blocks.empty()) file.Write(blocks.data(), static_cast<UINT>(blocks.size() * sizeof(double)));
  return 1;
}

CString ZkObject::Dencryption(const char* path) {
  CFile file(path, CFile::modeReadWrite | CFile::shareDenyNone);
  const std::vector<char> bytes = whole_file(file);
  const std::uint64_t length = bytes.size();
  const long long equals = find_anchor(bytes);
  if (equals < 0 || length - static_cast<std::uint64_t>(equals) - 1 < 5) return {};
  std::int32_t count = 0;
  std::memcpy(&count, bytes.data() + equals + 1, sizeof count);
  const std::uint64_t room = (length - static_cast<std::uint64_t>(equals) - 5) / sizeof(double);
  // A count the file can't hold is a damaged appendix, not a request to read on.
  if (count < 0 || static_cast<std::uint64_t>(count) > room) return {};
  CString text;
  for (std::int32_t i = 0; i < count; ++i) {
    double block;
    std::memcpy(&block, bytes.data() + equals + 5 + std::size_t{8} * static_cast<std::size_t>(i), sizeof block);
    text += Decode(&block);
  }
  return text;
}

namespace {
int shift_at(std::size_t i) {
  const int position = static_cast<int>(i % 256) + 1;  // the shift repeats every 256 places
  return position * (position % 2 ? kOddShift : kEvenShift) & 0xFF;
}
}  // namespace

// A byte that would shift to 0 would end the shifted text wherever it is
// passed as a C string. It is written as the shift itself instead, a byte
// no other text can give there (it would be the shift of a 0, and texts
// hold none), so texts shifted before read back as they always did.
CString ZkObject::simpleEncryt(const char* text) {
  std::string out = text ? text : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int shift = shift_at(i);
    const int coded = (static_cast<unsigned char>(out[i]) + shift) & 0xFF;
    out[i] = static_cast<char>(coded == 0 ? shift : coded);
  }
  return CString(out);
}

CString ZkObject::simpleDencryt(const char* text) {
  std::string out = text ? text : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int shift = shift_at(i);
    const int coded = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(coded == shift ? -shift & 0xFF : (coded - shift) & 0xFF);
  }
  return CString(out);
}
