#pragma once
#if __cplusplus < 202002L
#error "talvenp's headers need C++20 or later (-std=c++20)"
#endif
// Symbols of talvenp are hidden unless marked with TALVEN_API.
#define TALVEN_API __attribute__((visibility("default")))
