#pragma once
// The call-stack side of talvenp-status: function names and source lines for
// the stacks of statuses whose stream carries module identity, and for the
// reports that the failure handler writes into a trace file.
//
//   talvenp-status [--search-path DIRS] FILE           statuses, with their stacks
//   talvenp-status --crash [--search-path DIRS] TRACE  fatal signal reports
//
// DIRS: directories, separated by ':', searched for modules that are no longer
// at their recorded paths (by build ID, or by file name).
#include <talvenp/tStatus2.h>

#include <string>

// Takes the options above out of argv; returns the count of what is left.
int takeCallStackOptions(int argc, char** argv);
// Whether --crash was given.
bool crashReportMode();
// Prints every fatal signal report of a trace file with its frames symbolised.
// 0: at least one report; 1: none in the file; 2: the file cannot be read.
int printCrashReports(const char* path);
// The status's call stack symbolised, one frame a line, when its stream carried
// module identity; empty otherwise.
std::string symbolisedCallStack(const nTALVEN100::tStatus2& status);
