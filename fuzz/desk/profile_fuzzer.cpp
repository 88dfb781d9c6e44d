// Reads arbitrary bytes as a settings file, then writes one key. The key must
// read back as written and every other key must read as before: a write that
// changes more than its key loses settings other programs left there.
// The first byte chooses the section, key and value written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "process.h"
#include "profile.h"

namespace {

const char* const kSections[] = {"COMM", "TRADE", "Account", "comm"};
const char* const kKeys[] = {"TD", "MD", "isLicense", "plxdfile", "khhlen", "td"};
const char* const kValues[] = {"1", "tcp://127.0.0.1:5", ".\\LOG\\P_YYYYMMDD.LOG", "", "\xB2\xE2\xCA\xD4"};
constexpr unsigned kSectionCount = sizeof kSections / sizeof *kSections;
constexpr unsigned kKeyCount = sizeof kKeys / sizeof *kKeys;
constexpr unsigned kValueCount = sizeof kValues / sizeof *kValues;

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

const std::string& scratch() {
  static const std::string path = "/tmp/orv_profile_fuzz_" + std::to_string(orv::process::current_process_id()) + ".ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Past the reader's cap a file reads as missing and is never written.
  if (size < 1 || size + 4096 > orv::desk::kMaxProfileBytes) return 0;
  const unsigned pick = data[0];
  const std::string& path = scratch();
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  } else {
    return 0;
  }
  std::optional<std::string> before[kSectionCount][kKeyCount];
  for (unsigned s = 0; s < kSectionCount; ++s)
    for (unsigned k = 0; k < kKeyCount; ++k) {
      before[s][k] = orv::desk::profile_get(path, kSections[s], kKeys[k]);
      orv::desk::profile_int(path, kSections[s], kKeys[k], 7);
      orv::desk::profile_string(path, kSections[s], kKeys[k], "d ", 99);
    }

  const char* section = kSections[pick % kSectionCount];
  const char* key = kKeys[(pick / kSectionCount) % kKeyCount];
  const char* value = kValues[(pick / (kSectionCount * kKeyCount)) % kValueCount];
  if (!orv::desk::profile_write(path, section, key, value)) std::abort();
  if (orv::desk::profile_get(path, section, key) != std::optional<std::string>(value)) std::abort();
  for (unsigned s = 0; s < kSectionCount; ++s)
    for (unsigned k = 0; k < kKeyCount; ++k) {
      if (same_name(kSections[s], section) && same_name(kKeys[k], key)) continue;
      if (orv::desk::profile_get(path, kSections[s], kKeys[k]) != before[s][k]) std::abort();
    }
  std::remove(path.c_str());
  return 0;
}
