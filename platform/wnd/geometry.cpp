/*
 * Converts dialog units to pixels, scales rectangles and finds a font size at which a text fits.
 * Rectangles are converted by their edges, with the size taken as the difference, so neighbours
 * that share an edge still share it after rounding.
 */
#include "geometry.h"

#include <QFontMetrics>
#include <climits>
#include <cstdint>

namespace wnd {

int mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  // Half the divisor is added to the magnitude before dividing: for -7 * 1 / 2, (7 + 1) / 2 is 4,
  // giving -4.
  const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
  const bool negative = (p < 0) != (c < 0);
  const std::int64_t mag = ((p < 0 ? -p : p) + half) / (c < 0 ? -static_cast<std::int64_t>(c) : c);
  const std::int64_t r = negative ? -mag : mag;
  if (r > INT_MAX || r < INT_MIN) return -1;
  return static_cast<int>(r);
}

BaseUnits base_units(const QFont& font) {
  const QFontMetrics fm(font);
  const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // w covers 52 letters, so w / 26 is twice the average: 338 gives 13, and (13 + 1) / 2 rounds 6.5
  // up to 7.
  return {(w / 26 + 1) / 2, fm.height()};
}

QRect dlu_to_pixels(const QRect& dlu, const BaseUnits& base) {
  const int left = mul_div(dlu.x(), base.cx, 4);
  const int top = mul_div(dlu.y(), base.cy, 8);
  const int right = mul_div(dlu.x() + dlu.width(), base.cx, 4);
  const int bottom = mul_div(dlu.y() + dlu.height(), base.cy, 8);
  return QRect(left, top, right - left, bottom - top);
}

QRect scale_rect(const QRect& r, float x_ratio, float y_ratio) {
  const int left = static_cast<int>(static_cast<float>(r.x()) * x_ratio);
  const int top = static_cast<int>(static_cast<float>(r.y()) * y_ratio);
  const int right = static_cast<int>(static_cast<float>(r.x() + r.width()) * x_ratio);
  const int bottom = static_cast<int>(static_cast<float>(r.y() + r.height()) * y_ratio);
  return QRect(left, top, right - left, bottom - top);
}

int fitting_tenths(const QFont& font, const QString& text, int room_px, int min_tenths) {
  int tenths = static_cast<int>(font.pointSizeF() * 10 + 0.5);
  QFont f = font;
  // From 120 with a minimum of 90 this measures 120 down to 95; 90 is returned unmeasured.
  for (; tenths > min_tenths; tenths -= 5) {
    f.setPointSizeF(tenths / 10.0);
    if (QFontMetrics(f).horizontalAdvance(text) <= room_px) return tenths;
  }
  return min_tenths;
}

}  // namespace wnd
