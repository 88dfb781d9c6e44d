// Reads a part of an X window dump (XWD, as a virtual display keeps its
// screen in a file) and gives it as a binary PPM picture. The session's
// waits read a few fields of the screen several times a second; converting
// the whole 1920x1080 screen for each read took most of their CPU time.
// Thread contract: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace desksession {

struct XwdRegion {
  int x = 0;
  int y = 0;
  int w = -1;  // -1: to the picture's right edge
  int h = -1;  // -1: to its bottom
};

// Reads size bytes at offset of the dump into to; false when it cannot.
using XwdRead = std::function<bool(std::uint64_t offset, std::size_t size, char* to)>;

// The region of a dump of dump_size bytes as PPM ("P6"), or an empty string
// with *error set: not a dump this reads (a true-colour Z pixmap of 16, 24
// or 32 bits a pixel), a dump cut short, or a region outside the picture.
// Only the header and the region's rows are read.
std::string xwd_to_ppm(std::uint64_t dump_size, const XwdRead& read, const XwdRegion& region, std::string* error);
// The same of a dump in memory.
std::string xwd_to_ppm(std::string_view dump, const XwdRegion& region, std::string* error);

}  // namespace desksession
