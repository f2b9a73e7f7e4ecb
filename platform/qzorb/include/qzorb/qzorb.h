#pragma once
// The object broker: class registry, broker objects, casts by class ID, GUIDs
// and object streams.
#include <qzorb/classMacros.h>
#include <qzorb/export.h>
#include <qzorb/guid.h>
#include <qzorb/interfaces.h>
#include <qzorb/object.h>
#include <qzorb/status.h>
#include <qzorb/stream.h>
#include <qzorb/version.h>
