#pragma once
// The platform abstraction layer: everything the system needs of its host.
#include <qzpal/bus.h>
#include <qzpal/callstack.h>
#include <qzpal/containers.h>
#include <qzpal/cpu.h>
#include <qzpal/debug.h>
#include <qzpal/environment.h>
#include <qzpal/export.h>
#include <qzpal/memory.h>
#include <qzpal/path.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <qzpal/timeabsolute.h>
#include <qzpal/timer.h>
#include <qzpal/types.h>
#include <qzpal/version.h>
