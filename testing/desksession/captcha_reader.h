// Reads the four digits of the login dialog's code picture back from a
// screenshot, for the scripted desk session that drives the real program
// from outside. The picture is drawn by draw_captcha: each digit centred in
// its quarter, noise only on pixels whose x and y are both odd; so each
// quarter is compared with the ten digits drawn the same way, noise pixels
// left out.
//
// Thread contract: GUI thread (drawing text needs the GUI application).
#pragma once

#include <QFont>
#include <QImage>
#include <string>

namespace desksession {

struct CaptchaReading {
  std::string code;        // four digits; empty when the picture is not one
  double worst_margin = 0;  // smallest gap between a cell's best and second-best match, per pixel
  double worst_match = 0;   // largest distance of a cell to its best match, per pixel (0: drawn alike)
  // A digit drawn alike in every cell, and no cell that two digits fit about equally.
  bool sure() const { return code.size() == 4 && worst_match < 200 && worst_margin > 200; }
};

// `picture`: the code picture alone (the widget's rectangle); `font`: the
// font it was drawn with.
CaptchaReading read_captcha(const QImage& picture, const QFont& font);

// The login dialog's code font and the picture's rectangle in the dialog,
// worked out as the dialog does.
QFont login_code_font();
QRect login_code_rect();

}  // namespace desksession
