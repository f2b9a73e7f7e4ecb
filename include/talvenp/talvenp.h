#pragma once
// The whole public interface of talvenp.
#include <qzorb/qzorb.h>
#include <qzpal/qzpal.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tConfigurable.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tSerialTraceDestination.h>
#include <talvenp/tStatus2Heap.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>
