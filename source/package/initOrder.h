#pragma once

// The library's static objects are built in a fixed order when it is loaded, and
// destroyed in the reverse order when it is unloaded:
//   1. the assertion configuration (reads QZM_ASSERT_CONFIG),
//   2. the object-broker class registrations, interfaces before concrete classes,
//   3. the trace destinations' instances,
//   4. the trace engine (reads QZM_TRACE_CONFIG),
//   5. the module's process-attach steps (ELF constructor).
// Every static object of the library takes its place with one of these.
#define TALVEN_INIT_PRIORITY_ASSERT 1100
#define TALVEN_INIT_PRIORITY_INTERFACES 1200
#define TALVEN_INIT_PRIORITY_CLASSES 1210
#define TALVEN_INIT_PRIORITY_DESTINATIONS 1300
#define TALVEN_INIT_PRIORITY_TRACE 1400
#define TALVEN_INIT_PRIORITY_ATTACH 1500

#define TALVEN_INIT(priority) __attribute__((init_priority(priority)))
