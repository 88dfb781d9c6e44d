// Internal. How the client layer reports: each API library hands in its own
// log function (printf-like), so every line names the library that owns the
// piece that wrote it ("jqtraderapi: ...", "jqmdapi: ...").
// Thread contract: a plain function pointer; the functions handed in may be
// called from any thread.
#pragma once

namespace KIRVJQAPI {

using LibraryLog = void (*)(const char* format, ...);

}  // namespace KIRVJQAPI
