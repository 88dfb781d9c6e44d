// desk_captcha_read WINDOW-IMAGE: prints the code shown by the desk's login
// dialog, read from a picture of that dialog's window (PPM or PNG). Run it on
// the display the desk runs on, so that fonts and sizes are the same.
#include <QApplication>
#include <cstdio>

#include "captcha_reader.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: desk_captcha_read WINDOW-IMAGE\n");
    return 2;
  }
  QImage window;
  if (!window.load(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "desk_captcha_read: cannot read %s\n", argv[1]);
    return 2;
  }
  const QRect rect = desksession::login_code_rect();
  if (!window.rect().contains(rect)) {
    std::fprintf(stderr, "desk_captcha_read: a %dx%d picture has no code at %d,%d %dx%d\n", window.width(),
                 window.height(), rect.x(), rect.y(), rect.width(), rect.height());
    return 1;
  }
  const auto r = desksession::read_captcha(window.copy(rect), desksession::login_code_font());
  std::fprintf(stderr, "desk_captcha_read: %s (worst match %.0f, margin %.0f)\n", r.code.c_str(), r.worst_match,
               r.worst_margin);
  if (!r.sure()) return 1;
  std::printf("%s\n", r.code.c_str());
  return 0;
}
