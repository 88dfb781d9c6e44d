// Public. Dialog-unit geometry and the integer scaling the desk's layouts use.
// Pure functions; any thread (base_units needs the GUI application).
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace wnd {

// a * b / c rounded half away from zero; -1 when c is 0 or the result does
// not fit an int, as the other platform's MulDiv.
int mul_div(int a, int b, int c);

// Dialog base units of a font: the average width of the letters A-Z and a-z
// and the font's height, in pixels.
struct BaseUnits {
  int cx = 0;
  int cy = 0;
};
BaseUnits base_units(const QFont& font);

// One dialog-unit rectangle (x, y, width, height) to pixels: x by cx/4, y by cy/8,
// each edge converted on its own.
QRect dlu_to_pixels(const QRect& dlu, const BaseUnits& base);

// A rectangle scaled by the ratios, each edge truncated (child-control relayout).
QRect scale_rect(const QRect& r, float x_ratio, float y_ratio);

// The largest size, in tenths of a point, from the font's own size down by
// half points to min_tenths, at which the text is at most room_px wide; the
// smallest when none is.
int fitting_tenths(const QFont& font, const QString& text, int room_px, int min_tenths);

}  // namespace wnd
