// The code reader against pictures drawn as the login dialog draws them,
// with random noise: every code comes back, and a picture of no digits is
// not read as one.
#include <gtest/gtest.h>

#include <random>

#include "captcha.h"
#include "captcha_reader.h"

using desksession::read_captcha;

TEST(CaptchaReader, ReadsNoisyCodesOfEveryDigitInEveryCell) {
  const QFont font = desksession::login_code_font();
  const QSize size = desksession::login_code_rect().size();
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(0, 1 << 20);
  for (int round = 0; round < 30; ++round) {
    std::string code;
    for (int i = 0; i < 4; ++i) code += static_cast<char>('0' + (round + i * 3) % 10);
    const QImage picture = desk::draw_captcha(size.width(), size.height(), code, font, [&] { return noise(gen); });
    const auto r = read_captcha(picture, font);
    EXPECT_EQ(r.code, code);
    EXPECT_TRUE(r.sure()) << r.worst_match << " " << r.worst_margin;
  }
}

TEST(CaptchaReader, IsNotSureOfPicturesThatAreNotFourDigitsInItsFont) {
  const QFont font = desksession::login_code_font();
  const QSize size = desksession::login_code_rect().size();
  QFont other = font;
  other.setPointSizeF(font.pointSizeF() * 1.6);
  other.setItalic(false);
  const struct {
    const char* what;
    QImage picture;
  } cases[] = {
      {"no digits", desk::draw_captcha(size.width(), size.height(), "    ", font, [] { return 0; })},
      {"three digits", desk::draw_captcha(size.width(), size.height(), "12 4", font, [] { return 0; })},
      {"letters", desk::draw_captcha(size.width(), size.height(), "AbCd", font, [] { return 0; })},
      {"another font", desk::draw_captcha(size.width(), size.height(), "1234", other, [] { return 0; })},
      {"nothing", QImage()},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_captcha(c.picture, font).sure()) << c.what;
}
