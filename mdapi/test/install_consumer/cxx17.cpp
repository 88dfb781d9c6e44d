// C++17 in a target that asks for no standard itself: the library's target
// brings it, whatever the compiler's default.
#include <string_view>

#include <jqmdapi/md_api.h>

static_assert(__cplusplus >= 201703L, "the library's target asks for C++17");
[[maybe_unused]] constexpr std::string_view kHeader = "md_api.h";
