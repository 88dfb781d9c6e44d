#include "gbk_text.h"

#include "gbk.h"

// One GBK converter for the whole desk: the platform layer's, with its rule
// for bytes that do not convert ('?').
namespace wnd {

QString from_gbk(std::string_view bytes) { return QString::fromStdString(orv::desk::from_gbk(bytes)); }

std::string to_gbk(const QString& text) { return orv::desk::to_gbk(text.toStdString()); }

int gbk_length(const QString& text) { return static_cast<int>(to_gbk(text).size()); }

}  // namespace wnd
