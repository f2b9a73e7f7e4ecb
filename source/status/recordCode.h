#pragma once
#include <talvenp/tStatus2.h>

// Records a code that the library detected on a status, with the component name
// "talvenp" and the source location of the statement that detected it.
#define TALVEN_RECORD_CODE(status, code) (status).setCode((code), "talvenp", __FILE__, __LINE__)
