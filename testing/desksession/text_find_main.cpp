// desk_text_find PICTURE TEXT [X Y W H]: whether TEXT (UTF-8) shows whole in
// the picture (PPM or PNG), or in its rectangle X,Y W x H, drawn in the
// desk's font at one of its sizes. Prints "found at X,Y size T" (T in tenths
// of a point) and ends with 0, or ends with 1. Run it on the display the
// desk runs on, so that fonts and their rendering are the same.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "text_finder.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: desk_text_find PICTURE TEXT [X Y W H]\n");
    return 2;
  }
  QImage picture;
  if (!picture.load(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "desk_text_find: cannot read %s\n", argv[1]);
    return 2;
  }
  QRect area;
  if (argc == 7) area = QRect(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  const auto r = desksession::find_text(picture, QString::fromUtf8(argv[2]), area);
  std::fprintf(stderr, "desk_text_find: best at %d,%d size %d, worst column %.2f\n", r.at.x(), r.at.y(), r.font_tenths,
               r.worst_column);
  if (!r.found) return 1;
  std::printf("found at %d,%d size %d\n", r.at.x(), r.at.y(), r.font_tenths);
  return 0;
}
