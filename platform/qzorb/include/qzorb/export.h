#pragma once
// Symbols of the object broker are hidden unless marked with QZORB_API.
#define QZORB_API __attribute__((visibility("default")))
