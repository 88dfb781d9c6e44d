// Public. GBK text, as the desk's files and records hold it, to and from Qt
// strings, through the desk platform layer's converter (gbk.h): a byte or
// character that does not convert becomes '?'. Pure functions; any thread.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace wnd {

QString from_gbk(std::string_view bytes);
std::string to_gbk(const QString& text);
// Length of the text in GBK bytes (a Chinese character counts 2).
int gbk_length(const QString& text);

}  // namespace wnd
