#include "gbk_text.h"

#include <QTextCodec>

namespace wnd {
namespace {

QTextCodec* codec() {
  static QTextCodec* c = QTextCodec::codecForName("GBK");
  return c;
}

}  // namespace

QString from_gbk(std::string_view bytes) {
  if (!codec()) return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
  return codec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

std::string to_gbk(const QString& text) {
  if (!codec()) return text.toLatin1().toStdString();
  return codec()->fromUnicode(text).toStdString();
}

int gbk_length(const QString& text) { return static_cast<int>(to_gbk(text).size()); }

}  // namespace wnd
