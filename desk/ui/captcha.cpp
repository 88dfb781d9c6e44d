/*
 * Draws a short code over coloured noise and shows it as a clickable widget. SetCode() and
 * resizing render into m_image through DrawCode(), and paintEvent() merely copies that image, so a
 * repaint keeps the same noise. A click is reported by clicked(); choosing a new code is left to
 * the receiver.
 */
#include "captcha.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

namespace desk {

QImage draw_captcha(int w, int h, const std::string& code, const QFont& font, const std::function<int()>& rand) {
  if (w <= 0 || h <= 0) return QImage();
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(kCaptchaBackground);  // the inner fill and the 1-pixel frame share the colour
  // Every second pixel inside the frame: for w = 8, x takes 1, 3 and 5, and column 7 stays
  // background.
  for (int x = 1; x < w - 1; x += 2) {
    for (int y = 1; y < h - 1; y += 2) {
      const int g = rand() % 255;
      const int b = rand() % 255;
      const int r = rand() % 255;
      // A negative draw leaves a negative remainder, so the sign is dropped to keep each channel
      // in 0 to 254.
      img.setPixel(x, y, qRgb(r < 0 ? -r : r, g < 0 ? -g : g, b < 0 ? -b : b));
    }
  }
  QPainter p(&img);
  p.setFont(font);
  p.setPen(QColor(kCaptchaText));
  p.setBackgroundMode(Qt::TransparentMode);
  // Integer division: w = 70 gives cells of 17, and the last 2 columns hold no glyph.
  const int cell = w / 4;
  for (size_t i = 0; i < code.size() && i < 4; ++i) {
    const QRect r(cell * static_cast<int>(i), 0, cell, h);
    p.setClipRect(r);  // a glyph never strays into the next cell or the right edge
    // Through unsigned char, a byte above 127 stays in 128 to 255 instead of being sign-extended.
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString(QChar(static_cast<unsigned char>(code[i]))));
  }
  return img;
}

CSkinValidateCode::CSkinValidateCode(QWidget* parent) : QWidget(parent) {
  m_font.setItalic(true);
  m_font.setWeight(QFont::DemiBold);
}

void CSkinValidateCode::DrawCode(int width, int height) {
  const std::function<int()> rand = m_rand ? m_rand : [] { return std::rand(); };
  m_image = draw_captcha(width, height, m_code, m_font, rand);
}

void CSkinValidateCode::SetCode(const std::string& text) {
  m_code = text.substr(0, 4);
  DrawCode(width(), height());
  update();
}

void CSkinValidateCode::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter p(this);
  // Source and target are the same size, so the picture is not scaled.
  p.drawImage(QRect(QPoint(0, 0), size()), m_image, QRect(QPoint(0, 0), size()));
}

void CSkinValidateCode::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (m_bRedrawOnResize) {
    DrawCode(width(), height());
    update();
  }
}

void CSkinValidateCode::mouseReleaseEvent(QMouseEvent* e) {
  // A press dragged off the widget before release does not count as a click.
  if (e->button() == Qt::LeftButton && rect().contains(e->pos())) emit clicked();
}

}  // namespace desk
