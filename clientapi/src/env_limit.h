// Internal. Limits a library user sets in the environment, for both API
// libraries.
// Thread contract: env_limit reads the environment; call it where nothing
// changes the environment at the same time (an API object's construction).
#pragma once

#include <cstdint>

#include "library_log.h"

namespace KIRVJQAPI {

// The variable `name` holds a whole number, with K, M or G after it for
// powers of 1024. Unset (or empty) gives `fallback`; a value that is no such
// number is logged and gives `fallback`, one outside [low, high] (a negative
// one too) is logged and moved to the nearer bound.
std::uint64_t env_limit(const char* name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high,
                        LibraryLog log);

}  // namespace KIRVJQAPI
