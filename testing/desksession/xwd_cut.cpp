#include "xwd_cut.h"

#include <array>
#include <bit>

namespace desksession {
namespace {

constexpr std::size_t kHeaderFields = 25;
constexpr std::size_t kColorSize = 12;
enum Field : std::size_t {
  kHeaderSize = 0, kVersion = 1, kFormat = 2, kWidth = 4, kHeight = 5, kByteOrder = 7, kBitsPerPixel = 11,
  kBytesPerLine = 12, kVisualClass = 13, kRedMask = 14, kGreenMask = 15, kBlueMask = 16, kColors = 19,
};
constexpr std::uint32_t kZPixmap = 2;
constexpr std::uint32_t kTrueColor = 4;
constexpr std::uint32_t kDirectColor = 5;

std::uint32_t big_endian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One channel of a pixel scaled to 0..255.
unsigned char channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t top = mask >> shift;
  const std::uint32_t v = (pixel & mask) >> shift;
  return static_cast<unsigned char>(top == 255 ? v : v * 255 / top);
}

std::string fail(std::string* error, const char* why) {
  if (error) *error = why;
  return {};
}

}  // namespace

std::string xwd_to_ppm(std::uint64_t dump_size, const XwdRead& read, const XwdRegion& region, std::string* error) {
  unsigned char header[kHeaderFields * 4];
  if (dump_size < sizeof header || !read(0, sizeof header, reinterpret_cast<char*>(header)))
    return fail(error, "shorter than an XWD header");
  std::array<std::uint32_t, kHeaderFields> h{};
  for (std::size_t i = 0; i < kHeaderFields; ++i) h[i] = big_endian(header + 4 * i);
  if (h[kVersion] != 7 || h[kHeaderSize] < kHeaderFields * 4) return fail(error, "not an XWD file of version 7");
  if (h[kFormat] != kZPixmap || (h[kVisualClass] != kTrueColor && h[kVisualClass] != kDirectColor))
    return fail(error, "not a true-colour Z pixmap");
  const std::uint32_t bpp = h[kBitsPerPixel];
  if (bpp != 16 && bpp != 24 && bpp != 32) return fail(error, "not 16, 24 or 32 bits a pixel");
  const std::uint64_t width = h[kWidth], height = h[kHeight], line = h[kBytesPerLine];
  if (width == 0 || height == 0 || width > 1 << 15 || height > 1 << 15 || line < width * (bpp / 8))
    return fail(error, "a picture size that does not add up");
  const std::uint64_t pixels_at = std::uint64_t{h[kHeaderSize]} + std::uint64_t{h[kColors]} * kColorSize;
  if (pixels_at > dump_size || (dump_size - pixels_at) / line < height) return fail(error, "cut short");

  const std::int64_t x = region.x, y = region.y;
  const std::int64_t w = region.w < 0 ? static_cast<std::int64_t>(width) - x : region.w;
  const std::int64_t hgt = region.h < 0 ? static_cast<std::int64_t>(height) - y : region.h;
  if (x < 0 || y < 0 || w <= 0 || hgt <= 0 || x + w > static_cast<std::int64_t>(width) ||
      y + hgt > static_cast<std::int64_t>(height))
    return fail(error, "the region is not inside the picture");

  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(hgt) + "\n255\n";
  const std::size_t head = out.size();
  out.resize(head + static_cast<std::size_t>(w * hgt * 3));
  unsigned char* o = reinterpret_cast<unsigned char*>(out.data()) + head;
  const bool msb = h[kByteOrder] != 0;
  const std::uint32_t step = bpp / 8;
  std::string row_bytes(static_cast<std::size_t>(w * step), '\0');
  for (std::int64_t row = y; row < y + hgt; ++row) {
    if (!read(pixels_at + static_cast<std::uint64_t>(row) * line + static_cast<std::uint64_t>(x) * step,
              row_bytes.size(), row_bytes.data()))
      return fail(error, "cut short");
    const auto* p = reinterpret_cast<const unsigned char*>(row_bytes.data());
    for (std::int64_t col = 0; col < w; ++col, p += step) {
      std::uint32_t pixel = 0;
      for (std::uint32_t b = 0; b < step; ++b) pixel |= std::uint32_t{p[msb ? step - 1 - b : b]} << (8 * b);
      *o++ = channel(pixel, h[kRedMask]);
      *o++ = channel(pixel, h[kGreenMask]);
      *o++ = channel(pixel, h[kBlueMask]);
    }
  }
  return out;
}

std::string xwd_to_ppm(std::string_view dump, const XwdRegion& region, std::string* error) {
  return xwd_to_ppm(
      dump.size(),
      [dump](std::uint64_t offset, std::size_t size, char* to) {
        if (offset > dump.size() || dump.size() - offset < size) return false;
        dump.copy(to, size, static_cast<std::size_t>(offset));
        return true;
      },
      region, error);
}

}  // namespace desksession
