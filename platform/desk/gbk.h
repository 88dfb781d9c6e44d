// Public. GBK text. Source files are UTF-8, while every text the desk shows or
// writes is GBK, because the programs that read its files expect it.
// Thread contract: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv::desk {

// UTF-8 to GBK; a character GBK lacks becomes '?'.
std::string to_gbk(std::string_view utf8);
// GBK to UTF-8 (for tests and diagnostics); an invalid byte becomes '?'.
std::string from_gbk(std::string_view gbk);

// The GBK form of a UTF-8 literal, converted once and kept for the process.
// The pointer stays valid until exit.
const char* gbk_literal(const char* utf8);

// True when byte c starts a two-byte GBK character.
inline bool gbk_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace orv::desk

#define GBK(text) ::orv::desk::gbk_literal(text)
