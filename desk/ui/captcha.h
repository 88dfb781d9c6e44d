// Internal. CSkinValidateCode: the login dialog's picture of a four-character
// code on a noisy background, drawn into a 32-bit back buffer. It is a picture
// only: the code is made and checked by the dialog on the client, and offers
// no protection of its own.
//
// Thread contract: GUI thread only (draw_captcha() needs the GUI application
// for fonts, but no display).
#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

namespace desk {

// Background and frame RGB(210,210,150); text RGB(0,127,160).
constexpr QRgb kCaptchaBackground = 0xFFD2D296;
constexpr QRgb kCaptchaText = 0xFF007FA0;

// Draws up to four characters of `code` into a new w by h image; `rand` gives
// the noise (three draws per noise pixel, taken % 255: green, blue, red).
QImage draw_captcha(int w, int h, const std::string& code, const QFont& font, const std::function<int()>& rand);

class CSkinValidateCode : public QWidget {
  Q_OBJECT
 public:
  explicit CSkinValidateCode(QWidget* parent = nullptr);
  // The noise source; std::rand when unset (the login dialog seeds it).
  void set_random(std::function<int()> rand) { m_rand = std::move(rand); }
  void set_code_font(const QFont& font) { m_font = font; }

  void DrawCode(int width, int height);
  void SetCode(const std::string& text);
  const std::string& code() const { return m_code; }
  const QImage& back_buffer() const { return m_image; }

  bool m_bRedrawOnResize = true;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::string m_code;
  QImage m_image;
  QFont m_font;
  std::function<int()> m_rand;
};

}  // namespace desk
