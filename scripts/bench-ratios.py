#!/usr/bin/env python3
"""Prints the benchmark rows of a Google Benchmark JSON file beside their peers.

Each entry names a row, its peer, and the goal it is held to: a ratio
(row / peer at most so much) or an allowance in nanoseconds over the peer.
The kind "plus-item" holds the allowance for the time of one item (the inverse
of items per second), for rows that do several items in an iteration.
Rows missing from the file (filtered out, or not built) are skipped. A file
given as prefix=path has its rows named prefix/row.
"""
import json
import sys

# (what, row, peer, kind, limit): kind "ratio" holds row/peer <= limit,
# "plus" holds row - peer <= limit ns, "max" row <= limit ns, "rate" compares
# lines per second (row's over peer's at least limit; None only reports), "report" only reports.
ROWS = [
    ("line at a site, client buffer", "talvenpWrittenLineAtSite", "spdlogMemorySink", "ratio", 0.5),
    ("line at a site / tight bound", "talvenpWrittenLineAtSite", "lowerBoundWrittenLine", "ratio", 2.0),
    ("line at 64 sites cycled / tight bound", "talvenpWrittenLineAt64SitesCycled", "tightBoundWrittenLine64Prefixes", "ratio", 2.0),
    ("line, integers of 1-10 digits / tight bound", "talvenpWrittenLineAtSiteUnpredictableDigits", "tightBoundWrittenLineUnpredictableDigits", "ratio", 2.0),
    ("line at a site, std::string value / literal", "talvenpWrittenLineAtSiteStdString", "talvenpWrittenLineAtSite", "report", None),
    ("line through direct calls", "talvenpWrittenLine", "spdlogMemorySink", "ratio", 0.35),
    ("rejected line at a site", "talvenpRejectedLineAtSite", "spdlogRejectedLine", "ratio", 0.5),
    ("rejected line at a site, mutex on", "talvenpRejectedLineAtSiteMutexOn", None, "max", 2.0),
    ("line at a site, mutex on", "talvenpWrittenLineAtSiteMutexOn", "spdlogMemorySink", "report", None),
    ("file line, 1 thread", "talvenpFileLine/real_time/threads:1", "spdlogFileSinkFlushEveryLine/real_time/threads:1", "ratio", 1.0),
    ("file line, 4 threads", "talvenpFileLine/real_time/threads:4", "spdlogFileSinkFlushEveryLine/real_time/threads:4", "ratio", 1.0),
    ("line to the debugger output (stderr a file)", "talvenpDebugOutputLine", "spdlogStandardErrorSink", "report", None),
    ("check site, family on", "checkSiteEnabledConditionHolds", "plainIfOnTheSameCondition", "plus", 0.3),
    ("check site, family off", "checkSiteFamilyDisabled", "plainIfOnTheSameCondition", "plus", 0.3),
    ("check site, 16 sites in turn, family on", "checkSitesInTurn", "plainIfSitesInTurn", "plus-item", 0.3),
    ("check site, 16 sites in turn, family off", "checkSitesInTurnFamilyDisabled", "plainIfSitesInTurn", "plus-item", 0.3),
    ("check site, family removed", "checkSiteFamilyRemoved", "plainIfOnTheSameCondition", "report", None),
    ("mutex on, client buffer, 4 threads / 1 (lines/s)", "talvenpThreadsWrittenLineMutexOn/real_time/threads:4", "talvenpThreadsWrittenLineMutexOn/real_time/threads:1", "rate", 2.0),
    ("mutex on, client buffer, 8 threads / 1 (lines/s)", "talvenpThreadsWrittenLineMutexOn/real_time/threads:8", "talvenpThreadsWrittenLineMutexOn/real_time/threads:1", "rate", 2.0),
    ("mutex on, sites, 4 threads / 1 (lines/s)", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:4", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:1", "rate", 2.0),
    ("mutex on, sites, 8 threads / 1 (lines/s)", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:8", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:1", "rate", 2.0),
    ("bound, locked copy, 4 threads / 1 (lines/s)", "boundThreadsLockedCopy/real_time/threads:4", "boundThreadsLockedCopy/real_time/threads:1", "rate", None),
    ("bound, locked copy, 8 threads / 1 (lines/s)", "boundThreadsLockedCopy/real_time/threads:8", "boundThreadsLockedCopy/real_time/threads:1", "rate", None),
    ("bound, reserved copy, 4 threads / 1 (lines/s)", "boundThreadsReservedCopy/real_time/threads:4", "boundThreadsReservedCopy/real_time/threads:1", "rate", None),
    ("bound, reserved copy, 8 threads / 1 (lines/s)", "boundThreadsReservedCopy/real_time/threads:8", "boundThreadsReservedCopy/real_time/threads:1", "rate", None),
    ("sites, 4 threads / locked-copy bound (lines/s)", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:4", "boundThreadsLockedCopy/real_time/threads:4", "rate", None),
    ("sites, 8 threads / locked-copy bound (lines/s)", "talvenpThreadsWrittenLineAtSiteMutexOn/real_time/threads:8", "boundThreadsLockedCopy/real_time/threads:8", "rate", None),
    ("file, mutex on, 1 thread / spdlog mt (lines/s)", "talvenpFileLineMutexOn/real_time/threads:1", "spdlogFileSinkFlushEveryLine/real_time/threads:1", "rate", 1.0),
    ("file, mutex on, 4 threads / spdlog mt (lines/s)", "talvenpFileLineMutexOn/real_time/threads:4", "spdlogFileSinkFlushEveryLine/real_time/threads:4", "rate", 1.0),
    ("file, mutex on, 8 threads / spdlog mt (lines/s)", "talvenpFileLineMutexOn/real_time/threads:8", "spdlogFileSinkFlushEveryLine/real_time/threads:8", "rate", 1.0),
    ("heap, 240-byte record", "BM_HeapRecord", "BM_MallocRecord", "ratio", 2.0),
    ("heap, 240 bytes, 32 holes ahead", "BM_HeapRecordHoles", "BM_MallocRecordHoles", "ratio", 4.0),
    ("heap, 240 bytes, 4 threads on 4 cores", "BM_HeapRecordPinned/real_time/threads:4", "BM_MallocRecordPinned/real_time/threads:4", "report", None),
    ("heap, 188 bytes", "BM_StatusHeapAllocateRelease188", "BM_Malloc188", "ratio", 1.5),
    ("heap, 240-byte record, other thread idle", "other-thread/BM_HeapRecord", "other-thread/BM_MallocRecord", "ratio", 2.0),
    ("heap, 240 bytes, 32 holes, other thread idle", "other-thread/BM_HeapRecordHoles", "other-thread/BM_MallocRecordHoles", "ratio", 4.0),
    ("heap, 188 bytes, other thread idle", "other-thread/BM_StatusHeapAllocateRelease188", "other-thread/BM_Malloc188", "ratio", 1.5),
    ("status record, capture reused", "BM_StatusSetCodeAndRelease", "BM_Backtrace10", "ratio", 0.125),
    ("status record, two sites in turn", "BM_StatusSetCodeTwoSites", "BM_UnwBacktrace10", "ratio", 1.0),
    ("status record, new stack", "BM_StatusSetCodeNewStack", "BM_UnwBacktrace10NewStack", "ratio", 1.0),
    ("status record, new stack / unw_backtrace of the row's frame", "BM_StatusSetCodeNewStack", "BM_UnwBacktrace10", "report", None),
    ("status record, two sites, other thread idle", "other-thread/BM_StatusSetCodeTwoSites", "other-thread/BM_UnwBacktrace10", "ratio", 1.0),
    ("status record, new stack, other thread idle", "other-thread/BM_StatusSetCodeNewStack", "other-thread/BM_UnwBacktrace10NewStack", "ratio", 1.0),
    ("capture, repeated", "BM_PalGetCallStack10", "BM_UnwBacktrace10", "report", None),
    ("capture, two sites in turn", "BM_PalGetCallStack10TwoSites", "BM_UnwBacktrace10", "report", None),
    ("capture, new stack", "BM_PalGetCallStack10NewStack", "BM_UnwBacktrace10NewStack", "report", None),
    ("shortest double at a site / exponent form", "shortestLineAtSite", "exponentFormLineAtSite", "report", None),
    ("load 100000 categories (ms)", "BM_AssertLoadCategories/100000/1", None, "report", None),
    ("ten-frame stack symbolised", "BM_SymbolRenderTenFrames", None, "report", None),
]


def median(benchmarks, name, key):
    for b in benchmarks:
        if b.get("error_occurred"):
            continue
        if b.get("run_name") == name and b.get("aggregate_name") == "median" or (
                b.get("name") == name and b.get("run_type") == "iteration"):
            if key == "items_per_second":
                return b.get(key)
            unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            return b["real_time"] * unit
    return None


def median_ns(benchmarks, name):
    return median(benchmarks, name, "real_time")


def main():
    benchmarks = []
    for argument in sys.argv[1:]:
        # "prefix=path": the rows of that file are named prefix/row.
        prefix, _, path = argument.rpartition("=")
        for b in json.load(open(path))["benchmarks"]:
            if prefix:
                for key in ("name", "run_name"):
                    if key in b:
                        b[key] = f"{prefix}/{b[key]}"
            benchmarks.append(b)
    print(f"{'row (ns)':48} {'ours':>12} {'peer':>12} {'ratio':>8}  goal")
    for what, row, peer, kind, limit in ROWS:
        if kind == "rate":
            ours, theirs = median(benchmarks, row, "items_per_second"), median(benchmarks, peer, "items_per_second")
            if ours is None or theirs is None:
                continue
            if limit is None:
                goal = "report"
            else:
                goal = f">= {limit}x: " + ("met" if ours / theirs >= limit else "NOT met")
            print(f"{what:48} {ours / 1e6:10.2f}M/s {theirs / 1e6:10.2f}M/s {ours / theirs:8.2f}  {goal}")
            continue
        if kind == "plus-item":
            ours, theirs = median(benchmarks, row, "items_per_second"), median(benchmarks, peer, "items_per_second")
            if ours is None or theirs is None:
                continue
            ours, theirs, kind = 1e9 / ours, 1e9 / theirs, "plus"
        else:
            ours = median_ns(benchmarks, row)
            if ours is None:
                continue
            theirs = median_ns(benchmarks, peer) if peer else None
        ratio = f"{ours / theirs:8.2f}" if theirs else " " * 8
        if kind == "ratio" and theirs:
            goal = f"<= {limit}x: " + ("met" if ours / theirs <= limit else "NOT met")
        elif kind == "plus" and theirs:
            goal = f"<= peer + {limit} ns: " + ("met" if ours - theirs <= limit else f"NOT met (+{ours - theirs:.2f} ns)")
        elif kind == "max":
            goal = f"<= {limit} ns: " + ("met" if ours <= limit else "NOT met")
        else:
            goal = "report"
        peer_text = f"{theirs:12.1f}" if theirs else " " * 12
        ours_text = f"{ours / 1e6:10.1f}ms" if ours >= 1e6 else f"{ours:12.1f}"
        print(f"{what:48} {ours_text} {peer_text} {ratio}  {goal}")


if __name__ == "__main__":
    main()
