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
// Prints every fatal signal report of a trace text with its frames symbolised.
// The text is read from the descriptor, or taken from bytes when that is not
// null (what a pipe brought); shown names it in messages. 0: at least one
// report; 1: none in the text; 2: the text cannot be read, or the output cannot
// be written.
int printCrashReports(const char* shown, int descriptor, const std::string* bytes);
// Writes the whole text to standard output, whatever bytes it holds; after a
// write has failed, nothing more is written.
void writeOutput(const std::string& text);
// Whether a write to standard output has failed.
bool outputFailed();
// Flushes standard output; true when everything written to it has reached it,
// otherwise says why on standard error first.
bool outputWritten();
// The status's call stack symbolised, one frame a line, when its stream carried
// module identity; empty otherwise.
std::string symbolisedCallStack(const nTALVEN100::tStatus2& status);
