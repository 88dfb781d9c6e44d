#include "text_finder.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "desk_dialogs.h"

namespace desksession {

namespace {

// A column whose ink differs by more than this (about one and a half fully
// inked pixels) is not the same glyph.
constexpr double kColumnLimit = 1.5;

struct Ink {
  int w = 0, h = 0;
  std::vector<float> v;
  float at(int x, int y) const { return v[static_cast<size_t>(y * w + x)]; }
};

// The picture as ink against its most common grey (the background).
Ink picture_ink(const QImage& picture, const QRect& area) {
  std::map<int, int> greys;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++greys[qGray(picture.pixel(x, y))];
  int bg = 255, most = -1;
  for (auto [g, n] : greys)
    if (n > most) most = n, bg = g;
  Ink ink;
  ink.w = area.width();
  ink.h = area.height();
  ink.v.resize(static_cast<size_t>(ink.w * ink.h));
  const float span = bg > 0 ? static_cast<float>(bg) : 1.0f;
  for (int y = 0; y < ink.h; ++y)
    for (int x = 0; x < ink.w; ++x) {
      const float g = static_cast<float>(qGray(picture.pixel(area.left() + x, area.top() + y)));
      ink.v[static_cast<size_t>(y * ink.w + x)] = std::clamp((span - g) / span, 0.0f, 1.0f);
    }
  return ink;
}

// The text drawn black on white with the desk's font, as ink.
Ink text_ink(const QString& text, int tenths) {
  const QFont font = desk::desk_font(tenths);
  const QFontMetrics fm(font);
  QImage img(std::max(1, fm.horizontalAdvance(text)), fm.height(), QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(0, fm.ascent(), text);
  }
  return picture_ink(img, img.rect());
}

}  // namespace

TextFound find_text(const QImage& picture, const QString& text, QRect area, int min_tenths, int max_tenths) {
  TextFound best;
  best.worst_column = std::numeric_limits<double>::max();
  area = area.isEmpty() ? picture.rect() : area.intersected(picture.rect());
  if (area.isEmpty() || text.isEmpty()) return best;
  const Ink shot = picture_ink(picture, area);
  for (int tenths = max_tenths; tenths >= min_tenths; tenths -= 5) {
    const Ink ref = text_ink(text, tenths);
    if (ref.w > shot.w || ref.h > shot.h) continue;
    for (int oy = 0; oy + ref.h <= shot.h; ++oy) {
      for (int ox = 0; ox + ref.w <= shot.w; ++ox) {
        // The worst column of this placement; given up once it is no better
        // than the best so far.
        double worst = 0;
        for (int x = 0; x < ref.w && worst < best.worst_column; ++x) {
          double col = 0;
          for (int y = 0; y < ref.h; ++y) col += std::fabs(shot.at(ox + x, oy + y) - ref.at(x, y));
          worst = std::max(worst, col);
        }
        if (worst < best.worst_column) {
          best.worst_column = worst;
          best.at = QPoint(area.left() + ox, area.top() + oy);
          best.font_tenths = tenths;
        }
      }
    }
  }
  best.found = best.worst_column < kColumnLimit;
  return best;
}

}  // namespace desksession
