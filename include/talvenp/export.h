#pragma once
// Symbols of talvenp are hidden unless marked with TALVEN_API.
#define TALVEN_API __attribute__((visibility("default")))
