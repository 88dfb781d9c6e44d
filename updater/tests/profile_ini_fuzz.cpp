// The INI reader and writer over arbitrary bytes (a server's version
// information, a hand-edited settings file): no crash, and a write changes
// the written key and nothing a reader sees elsewhere.
#include "profile_ini.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ProfileIni ini = ProfileIni::FromBytes(input);
    const QByteArray keys[][2] = {{"Comm", "begin_load"}, {"Comm", "host_addr"}, {"Version", "version"},
                                  {"AddrVersion", "filehash"}, {"", "k"}};
    for (const auto& k : keys)
        (void)ini.value(k[0], k[1]);
    (void)DecodeGbk(input);

    if (!ini.hasAnySection())
        return 0;
    ProfileIni written = ini;
    written.setValue("Comm", "begin_load", "1");
    const ProfileIni reread = ProfileIni::FromBytes(written.bytes());
    if (reread.value("Comm", "begin_load") != QByteArray("1"))
        std::abort();
    for (const auto& k : keys) {
        if (QByteArray(k[1]) != "begin_load" && reread.value(k[0], k[1]) != ini.value(k[0], k[1]))
            std::abort();
    }
    return 0;
}
