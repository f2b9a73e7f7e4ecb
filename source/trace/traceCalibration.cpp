// The calibration of the tracing overhead: how many counter ticks of a block
// entry line, a block exit line and a plain line fall outside the span from the
// line's own start reading to its end reading. That part lands between two
// lines' readings, and the time delta leaves it out.
#include <qzpal/cpu.h>
#include <qzpal/sync.h>
#include <talvenp/tBlockTracer.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100 {

namespace {

constexpr int kRounds = 25;
// The library's own identity for the calibration lines, which are never written.
constexpr char kComponent[] = "talvenp";
constexpr tSSVersion kVersion(0x0180C000u);
constexpr char kFile[] = "traceCalibration.cpp";
// One lock for every calibration, so that two of them take turns: each saves
// and restores the tracing switch, and interleaved they would leave it off.
constexpr char kLockName[] = "nTALVEN100::tTrace::_calibrationLock";

inline u64 now() noexcept { return palReadTimeStampCounter(); }

// The mean of the samples less the mean cost of reading the counter; a cost
// above the samples' mean leaves 0, not a difference wrapped round.
inline u64 overheadOf(u64 sampleSum, u64 counterSum) noexcept
{
    const u64 mean = sampleSum / kRounds;
    const u64 counterMean = counterSum / kRounds;
    return mean > counterMean ? mean - counterMean : 0;
}

}  // namespace

void tTrace::calibrate() noexcept
{
    iSync::tParam param{};
    param.word[0] = 1;
    param.word[2] = iSync::kKindNamedMutex;
    param.word[3] = reinterpret_cast<std::uintptr_t>(kLockName);
    i32 status = 0;
    iSync* lock = syncOpen(param, &status);
    if (lock == nullptr) return;
    lock->wait(-1, &status);

    // No calibration line reaches the destination, whatever the filter says.
    // While the flag is set, every line takes both of its counter readings.
    const u32 wasEnabled = enabled;
    enabled = 0;
    calibrating = 1;
    _changed();

    u64 entrySum = 0;
    u64 exitSum = 0;
    u64 lineSum = 0;
    u64 counterSum = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            const u64 t0 = now();
            tBlockTracer entry(kComponent, kVersion, 712, kFile, 100, "First block trace", nullptr,
                               static_cast<i32*>(nullptr), *this);
            const u64 t1 = now();
            entrySum += (t1 - t0) - (lastLineEnd - lineStart);
        }
        {
            u64 t0;
            {
                tBlockTracer leaving(kComponent, kVersion, 719, kFile, 100, "Second block trace", nullptr,
                                     static_cast<i32*>(nullptr), *this);
                t0 = now();
            }
            const u64 t1 = now();
            exitSum += (t1 - t0) - (lastLineEnd - lineStart);
        }
        {
            const u64 t0 = now();
            putPrefix(kComponent, kVersion, 727, kFile, 104, kTraceNormal).put("First trace").endl();
            const u64 t1 = now();
            lineSum += (t1 - t0) - (lastLineEnd - lineStart);
        }
        {
            const u64 t0 = now();
            const u64 t1 = now();
            counterSum += t1 - t0;
        }
    }

    calibrating = 0;
    enabled = wasEnabled;
    _changed();
    overhead[0] = overheadOf(entrySum, counterSum);
    overhead[1] = overheadOf(exitSum, counterSum);
    overhead[2] = overheadOf(lineSum, counterSum);
    // The next delta counts from the counter's start.
    lastLineEnd = 0;
    carriedDelta = 0;
    lock->release(&status);
    syncClose(lock, nullptr);
}

}  // namespace nTALVEN100
