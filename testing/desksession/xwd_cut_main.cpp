// desk_xwd_cut DUMP [X Y W H]: the screen dump's rectangle X,Y W x H (the
// whole picture without one) as PPM on stdout; ends with 1, saying why, when
// the dump cannot be read or the rectangle is not inside it.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "xwd_cut.h"

namespace {

bool whole_number(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: desk_xwd_cut DUMP [X Y W H]\n");
    return 2;
  }
  desksession::XwdRegion region;
  if (argc == 6 && !(whole_number(argv[2], &region.x) && whole_number(argv[3], &region.y) &&
                     whole_number(argv[4], &region.w) && whole_number(argv[5], &region.h))) {
    std::fprintf(stderr, "desk_xwd_cut: X Y W H are whole numbers\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "desk_xwd_cut: cannot read %s\n", argv[1]);
    return 1;
  }
  // Only the header and the region's rows: a screen is 8 MB, a field's
  // part of it a few kilobytes.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  auto read = [&in](std::uint64_t offset, std::size_t n, char* to) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(to, static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
  };
  std::string error;
  const std::string ppm = desksession::xwd_to_ppm(size > 0 ? static_cast<std::uint64_t>(size) : 0, read, region, &error);
  if (ppm.empty()) {
    std::fprintf(stderr, "desk_xwd_cut: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return std::fwrite(ppm.data(), 1, ppm.size(), stdout) == ppm.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
