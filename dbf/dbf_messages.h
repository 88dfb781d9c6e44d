// Internal. The texts the table class shows the user. The Chinese ones are
// GBK bytes, as the library's users expect; their meaning is in the comment.
#pragma once

namespace qjdbf::msg {

inline constexpr const char* kNotDbf = "Not a dbf file";
inline constexpr const char* kCantRead = "Can't read from the file";
// "文件%s不存在" (file %s does not exist)
inline constexpr const char* kFileMissing = "\xce\xc4\xbc\xfe%s\xb2\xbb\xb4\xe6\xd4\xda";
// "头部结构中记录数与实际记录数不相同!" (header record count differs from the file)
inline constexpr const char* kCountMismatch =
    "\xcd\xb7\xb2\xbf\xbd\xe1\xb9\xb9\xd6\xd0\xbc\xc7\xc2\xbc\xca\xfd\xd3\xeb\xca\xb5\xbc\xca"
    "\xbc\xc7\xc2\xbc\xca\xfd\xb2\xbb\xcf\xe0\xcd\xac!";
// "非字符字段不能建立索引!" (only character fields can be indexed)
inline constexpr const char* kIndexNeedsText =
    "\xb7\xc7\xd7\xd6\xb7\xfb\xd7\xd6\xb6\xce\xb2\xbb\xc4\xdc\xbd\xa8\xc1\xa2\xcb\xf7\xd2\xfd!";
inline constexpr const char* kCantAlloc = "Can't Alloc Memory!";
inline constexpr const char* kNoMemory = "Memory is insufficient!";
inline constexpr const char* kCantWrite = "Can't Write!";
inline constexpr const char* kCantReadMode = "Can't Read!";
inline constexpr const char* kShareMode = "The file is opened in share mode!";
inline constexpr const char* kCantReadRecord = "Can't read from the record!";
// Header lengths, record length or descriptors that the file can't hold.
inline constexpr const char* kDamaged = "The dbf file is damaged";
// Descriptors that don't make a table (too many fields, records too long).
inline constexpr const char* kBadStructure = "Invalid table structure";

}  // namespace qjdbf::msg
