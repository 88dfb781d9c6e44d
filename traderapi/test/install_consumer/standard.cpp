// The standard in a target that asks for none itself: the library's target
// brings C++11, the least its headers need, whatever the compiler's
// default; and no more, so a program built as C++11 stays C++11
// (CONSUMER_CPLUSPLUS names the __cplusplus it expects).
#include <jqtraderapi/trader_api.h>

#if __cplusplus < 201103L
#error "the library's target asks for C++11"
#endif
#if defined(CONSUMER_CPLUSPLUS) && __cplusplus != CONSUMER_CPLUSPLUS
#error "the library's target raised the program's standard"
#endif
