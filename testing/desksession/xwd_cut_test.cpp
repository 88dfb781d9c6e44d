/*
 * Builds tiny window dumps in memory and checks the pictures cut from them. A Dump holds the
 * layout to try, make() turns it into header, name, colour table and rows, and pixel_of() gives
 * each position its own colour, so a wrong offset shows up as a wrong value. The expected picture
 * is written out by hand through ppm(). One test cuts regions from several pixel layouts, the
 * other checks the exact error text for bad dumps and regions.
 */
#include "xwd_cut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace desksession {
namespace {

struct Dump {
  std::uint32_t bpp = 32;
  bool msb = false;
  std::uint32_t masks[3] = {0xff0000, 0x00ff00, 0x0000ff};
  std::uint32_t width = 4, height = 3;
  std::uint32_t pad_bytes = 4;  // at the end of each line
  std::uint32_t colors = 2;
  std::uint32_t version = 7;
};

// Most significant byte first, whatever msb says: that flag only orders the bytes of the pixels.
void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift & 0xff));
}

// The pixel at (x, y): red x*40, green y*50, blue 7, in the dump's masks.
std::uint32_t pixel_of(const Dump& d, std::uint32_t x, std::uint32_t y) {
  auto place = [](std::uint32_t v8, std::uint32_t mask) {
    // The mask needs at least one bit set, or this search has no end. Scaling rounds down: 120
    // under 0xf800 has shift 11 and top 31, so 120 * 31 / 255 gives 14.
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    const std::uint32_t top = mask >> shift;
    return (v8 * top / 255) << shift;
  };
  return place(x * 40, d.masks[0]) | place(y * 50, d.masks[1]) | place(7, d.masks[2]);
}

std::string make(const Dump& d) {
  const std::string name = "screen";
  // 25 fields of 4 bytes, the name and its NUL: 107 bytes by default, so with two 12-byte colours
  // the pixels start at 131.
  const std::uint32_t header = 100 + static_cast<std::uint32_t>(name.size()) + 1;
  const std::uint32_t step = d.bpp / 8, line = d.width * step + d.pad_bytes;
  std::string s;
  const std::uint32_t fields[25] = {header, d.version, 2, 24, d.width, d.height, 0, d.msb ? 1u : 0u, 32, 0, 32,
                                    d.bpp, line, 4, d.masks[0], d.masks[1], d.masks[2], 8, 256, d.colors,
                                    d.width, d.height, 0, 0, 0};
  for (std::uint32_t f : fields) put32(s, f);
  s += name;
  s.push_back('\0');
  // Filler unlike the expected pixels, as is the line padding below, so a reader that fails to
  // skip either gets wrong colours.
  s.append(d.colors * 12, '\x55');
  for (std::uint32_t y = 0; y < d.height; ++y) {
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const std::uint32_t p = pixel_of(d, x, y);
      for (std::uint32_t b = 0; b < step; ++b) {
        const std::uint32_t byte = d.msb ? step - 1 - b : b;
        s.push_back(static_cast<char>(p >> (8 * byte) & 0xff));
      }
    }
    s.append(d.pad_bytes, '\x77');
  }
  return s;
}

std::string ppm(int w, int h, const std::vector<unsigned char>& rgb) {
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  s.append(rgb.begin(), rgb.end());
  return s;
}

TEST(XwdCut, CutsTheRegionInEachLayout) {
  Dump lsb32;
  Dump msb32;
  msb32.msb = true;
  Dump lsb24;
  lsb24.bpp = 24;
  lsb24.pad_bytes = 0;
  Dump rgb565;
  rgb565.bpp = 16;
  rgb565.masks[0] = 0xf800;
  rgb565.masks[1] = 0x07e0;
  rgb565.masks[2] = 0x001f;
  for (const Dump& d : {lsb32, msb32, lsb24}) {
    SCOPED_TRACE(d.bpp);
    SCOPED_TRACE(d.msb);
    std::string error;
    EXPECT_EQ(xwd_to_ppm(make(d), {1, 1, 2, 2}, &error), ppm(2, 2, {40, 50, 7, 80, 50, 7, 40, 100, 7, 80, 100, 7}))
        << error;
    // No size: to the edges.
    EXPECT_EQ(xwd_to_ppm(make(d), {3, 2}, &error), ppm(1, 1, {120, 100, 7})) << error;
  }
  // Five and six bits a channel come back to the full range, as the screen shows them.
  std::string error;
  const std::string got = xwd_to_ppm(make(rgb565), {3, 2, 1, 1}, &error);
  // A refused dump gives an empty string, and the indexes below would then wrap round.
  ASSERT_EQ(got.size(), ppm(1, 1, {0, 0, 0}).size()) << error;
  // The tolerances cover the rounding down: 14 of 31 comes back as about 115, green 24 of 63 as
  // about 97, and blue 7 is stored as 0.
  EXPECT_NEAR(static_cast<unsigned char>(got[got.size() - 3]), 120, 8);
  EXPECT_NEAR(static_cast<unsigned char>(got[got.size() - 2]), 100, 4);
  EXPECT_NEAR(static_cast<unsigned char>(got[got.size() - 1]), 7, 8);
}

TEST(XwdCut, RefusesWhatItCannotReadAndRegionsOutside) {
  // Dropping its last byte loses only padding, yet the dump must still be refused.
  const std::string good = make(Dump{});
  Dump old;
  old.version = 6;
  struct Case {
    const char* what;
    std::string dump;
    XwdRegion region;
    const char* error;
  } cases[] = {
      {"empty", "", {0, 0, 1, 1}, "shorter than an XWD header"},
      {"version", make(old), {0, 0, 1, 1}, "not an XWD file of version 7"},
      {"cut short", good.substr(0, good.size() - 1), {0, 0, 1, 1}, "cut short"},
      {"right of it", good, {3, 0, 2, 1}, "the region is not inside the picture"},
      {"below it", good, {0, 3, 1, 1}, "the region is not inside the picture"},
      {"negative", good, {-1, 0, 1, 1}, "the region is not inside the picture"},
      {"empty region", good, {0, 0, 0, 1}, "the region is not inside the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(xwd_to_ppm(c.dump, c.region, &error), "");
    EXPECT_EQ(error, c.error);
  }
  // A header that claims more lines than the file holds.
  std::string lying = good;
  // Field 5 is the height, at byte 20; its third byte counts 256s, so 0x10 adds 4096 to the 3.
  lying[4 * 5 + 2] = 0x10;  // height 4099
  std::string error;
  EXPECT_EQ(xwd_to_ppm(lying, {0, 0, 1, 1}, &error), "");
  EXPECT_EQ(error, "cut short");
}

}  // namespace
}  // namespace desksession
