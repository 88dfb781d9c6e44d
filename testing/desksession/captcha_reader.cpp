#include "captcha_reader.h"

#include <algorithm>
#include <limits>

#include "captcha.h"
#include "desk_dialogs.h"
#include "geometry.h"

namespace desksession {

namespace {

bool noise_pixel(int x, int y, int w, int h) { return x % 2 == 1 && y % 2 == 1 && x < w - 1 && y < h - 1; }

double cell_distance(const QImage& a, const QImage& b, int x0, int x1) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = x0; x < x1; ++x) {
      if (noise_pixel(x, y, a.width(), a.height())) continue;
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
      sum += dr * dr + dg * dg + db * db;
      ++n;
    }
  }
  return n ? sum / n : std::numeric_limits<double>::max();
}

}  // namespace

CaptchaReading read_captcha(const QImage& picture, const QFont& font) {
  CaptchaReading out;
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  const int w = img.width(), h = img.height();
  if (w < 8 || h < 4) return out;
  const int cell = w / 4;
  out.worst_margin = std::numeric_limits<double>::max();
  std::string code;
  for (int i = 0; i < 4; ++i) {
    double best = std::numeric_limits<double>::max(), second = best;
    char best_digit = 0;
    for (char d = '0'; d <= '9'; ++d) {
      std::string probe = "    ";
      probe[i] = d;
      const QImage drawn = desk::draw_captcha(w, h, probe, font, [] { return 0; });
      const double dist = cell_distance(img, drawn, cell * i, cell * (i + 1));
      if (dist < best) {
        second = best;
        best = dist;
        best_digit = d;
      } else if (dist < second) {
        second = dist;
      }
    }
    code += best_digit;
    out.worst_margin = std::min(out.worst_margin, second - best);
    out.worst_match = std::max(out.worst_match, best);
  }
  out.code = code;
  return out;
}

QFont login_code_font() {
  QFont f = desk::desk_font();
  f.setWeight(QFont::DemiBold);
  f.setItalic(true);
  return f;
}

QRect login_code_rect() { return wnd::dlu_to_pixels(QRect(135, 52, 55, 14), wnd::base_units(desk::desk_font())); }

}  // namespace desksession
