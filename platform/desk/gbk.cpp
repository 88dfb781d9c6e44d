/*
 * Converts between UTF-8 and GBK through iconv, with both directions sharing one loop that grows
 * its buffer and replaces bad input. If iconv offers no such conversion, the input comes back
 * unchanged.
 */
#include "gbk.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace orv::desk {
namespace {

std::string convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Resizing may move the buffer, so the write position is kept as an offset and rebuilt.
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // Unconvertible or invalid input: one '?' for it and go on.
    if (dst_left == 0) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    // Skip one whole UTF-8 sequence, or one GBK byte pair.
    unsigned char c = static_cast<unsigned char>(*src);
    size_t skip = 1;
    if (std::string_view(from) == "UTF-8") {
      if (c >= 0xF0) skip = 4; else if (c >= 0xE0) skip = 3; else if (c >= 0xC0) skip = 2;
    } else if (gbk_lead(c) && src_left >= 2) {
      skip = 2;
    }
    // A sequence cut off at the end may be shorter than its lead byte promises. The skip is still
    // at least one byte, so the loop always moves on.
    if (skip > src_left) skip = src_left;
    src += skip;
    src_left -= skip;
  }
  iconv_close(cd);
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace

std::string to_gbk(std::string_view utf8) { return convert(utf8, "GBK", "UTF-8"); }
std::string from_gbk(std::string_view gbk) { return convert(gbk, "UTF-8", "GBK"); }

// The cache is keyed by address, not by text: pass only literals, since a reused buffer would get
// its earlier conversion back. Entries are never erased and rehashing does not move them, which
// keeps returned pointers valid.
const char* gbk_literal(const char* utf8) {
  static std::mutex mutex;
  static auto* cache = new std::unordered_map<const char*, std::string>();  // lives until exit
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache->find(utf8);
  if (it == cache->end()) it = cache->emplace(utf8, to_gbk(utf8)).first;
  return it->second.c_str();
}

}  // namespace orv::desk
