#pragma once
// Symbols of the platform layer are hidden unless marked with QZPAL_API.
#define QZPAL_API __attribute__((visibility("default")))
