/*
 * Gives callers byte-wide register access through an iBus object, served either by the machine's
 * real I/O ports or by a simulated serial port that records what is done to it. A caller creates a
 * bus object, acquires a nonzero handle from it and passes that handle with each read or write; an
 * access with a wrong handle, address or width is dropped, and such a read answers all ones. The
 * backend is chosen when the object is created. Simulated bus objects share one device state
 * behind one mutex, which the tSimulatedUart functions also take to set up behaviour and inspect
 * the record.
 */
#include <qzpal/bus.h>
#include <qzpal/memory.h>

#include <atomic>
#include <new>
#include <pthread.h>

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define QZPAL_HAS_PORT_IO 1
#else
#define QZPAL_HAS_PORT_IO 0
#endif

iBus::~iBus() = default;

namespace {

// The flags must equal the byte code for their direction exactly; a read code on a write, or a
// code with further bits set, refuses the access.
bool isByteAccess(u32 flags, bool read) noexcept { return flags == (read ? kBusReadIoByte : kBusWriteIoByte); }

// Answer of a refused read. inb yields 0 to 0xFF, so on the native bus a caller that looks at all
// 32 bits can tell this from a real byte 0xFF.
const u32 kUndrivenBus = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Native port I/O. The kernel grants port access per thread, so a thread that
// did not acquire the handle asks for the same grant on its first access after
// each acquisition; a thread that cannot get it has its accesses refused.
#if QZPAL_HAS_PORT_IO
// The legacy PC I/O range, where the serial ports live.
const unsigned long kPortRangeEnd = 0x400;
std::atomic<u32> gGrantGeneration{0};
thread_local u32 tThreadGrant = 0;

// Compares the thread's last granted generation with the wanted one, so the kernel is asked once
// per thread and acquisition. If thread A acquires generation 1, thread B still has 0 and calls
// ioperm at its first access, then only compares. After a release and a new acquisition the
// generation is 2, and B asks again. A failed call leaves tThreadGrant as it was, so the next
// access tries again.
bool grantThisThread(u32 generation) noexcept
{
    if (tThreadGrant == generation) return true;
    if (ioperm(0, kPortRangeEnd, 1) != 0) return false;
    tThreadGrant = generation;
    return true;
}
#endif

class tNativeBus final : public iBus {
public:
    ~tNativeBus() override { releaseHandle(&_handle); }

    u32 acquireHandle(u32, u32, u32, u32) noexcept override
    {
#if QZPAL_HAS_PORT_IO
        if (_handle != 0) return _handle;
        // The added 1 makes the first generation 1, since 0 means no handle here and no grant in
        // tThreadGrant.
        const u32 generation = gGrantGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (!grantThisThread(generation)) return 0;
        _handle = generation;
        return _handle;
#else
        return 0;
#endif
    }

    void releaseHandle(u32* handle) noexcept override
    {
        if (handle == nullptr || *handle == 0) return;
#if QZPAL_HAS_PORT_IO
        if (*handle == _handle) {
            // This withdraws the whole range from the calling thread, also for another native bus
            // it may be using. Clearing tThreadGrant makes that bus ask for the grant again at its
            // next access instead of faulting on the port.
            ioperm(0, kPortRangeEnd, 0);
            tThreadGrant = 0;
            _handle = 0;
        }
#endif
        *handle = 0;
    }

    void writeRegister(u32 handle, u32 address, u32 value, u32 flags) noexcept override
    {
#if QZPAL_HAS_PORT_IO
        if (_usable(handle, address) && isByteAccess(flags, false))
            outb(static_cast<unsigned char>(value), static_cast<unsigned short>(address));
#else
        (void)handle, (void)address, (void)value, (void)flags;
#endif
    }

    u32 readRegister(u32 handle, u32 address, u32 flags) noexcept override
    {
#if QZPAL_HAS_PORT_IO
        if (_usable(handle, address) && isByteAccess(flags, true)) return inb(static_cast<unsigned short>(address));
#else
        (void)handle, (void)address, (void)flags;
#endif
        return kUndrivenBus;
    }

private:
#if QZPAL_HAS_PORT_IO
    bool _usable(u32 handle, u32 address) const noexcept
    {
        // The test against 0 matters because _handle is 0 while nothing is acquired, and a
        // caller's 0 would otherwise match. The grant comes last, so the kernel is asked only for
        // an access that is valid in every other respect.
        return handle != 0 && handle == _handle && address < kPortRangeEnd && grantThisThread(_handle);
    }
#endif
    u32 _handle = 0;
};

// ---------------------------------------------------------------------------
// The simulated 16550. One device for the process, shared by every simulated
// bus object, as the one port of a machine is.
enum : u32 {
    kRegisterData = 0x3F8,
    kRegisterDivisorHigh = 0x3F9,
    kRegisterLineControl = 0x3FB,
    kRegisterLineStatus = 0x3FD,
    kRegisterModemStatus = 0x3FE,
    kRegisterScratch = 0x3FF,
    kDivisorLatchAccess = 0x80,
    kTransmitEmpty = 0x60  // holding register and shift register empty
};

// The methods take no lock themselves: callers hold a tUartLock around them. Counts, not array
// contents, say which entries are valid.
struct tUartState {
    static constexpr std::size_t kRecordCapacity = 4096;

    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    tSimulatedUart::tAccess accesses[kRecordCapacity];
    std::size_t accessCount = 0;
    u32 transmitted[kRecordCapacity];
    std::size_t transmittedCount = 0;
    bool recordFailed = false;
    u32 lineStatus = tSimulatedUart::kDefaultLineStatus;
    u32 modemStatus = tSimulatedUart::kDefaultModemStatus;
    u32 busyReadsPerByte = 0;
    u32 busyReadsLeft = 0;
    u32 divisor = 0;
    u32 lineControl = 0;
    u32 scratch = 0;
    bool refuseHandles = false;
    u32 openHandles = 0;
    u32 nextHandle = 1;

    // Consecutive reads of one register that give the same value are one
    // record: a polling loop would otherwise fill the record with repeats.
    void record(bool write, u32 address, u32 value) noexcept
    {
        const tSimulatedUart::tAccess entry{write, address, value};
        // This test precedes the capacity test, so a repeat of the last read does not count as a
        // failure when the record is full. Only the directly preceding entry is compared; a write
        // or another register in between starts a new record.
        if (!write && accessCount > 0 && accesses[accessCount - 1] == entry) return;
        if (accessCount == kRecordCapacity) {
            recordFailed = true;
            return;
        }
        accesses[accessCount++] = entry;
    }

    void write(u32 address, u32 value) noexcept
    {
        value &= 0xFFu;
        record(true, address, value);
        const bool latch = (lineControl & kDivisorLatchAccess) != 0;
        switch (address) {
            case kRegisterData:
                if (latch) {
                    // With the latch bit set, the two divisor bytes arrive separately and each
                    // write keeps the other half: 0x80 here and 0x01 to the next register give
                    // 0x0180, which is 384. Nothing is transmitted and the busy count stays.
                    divisor = (divisor & 0xFF00u) | value;
                } else {
                    if (transmittedCount < kRecordCapacity)
                        transmitted[transmittedCount++] = value;
                    else
                        recordFailed = true;
                    // The count restarts for each byte rather than adding up, even when the byte
                    // no longer fits the record.
                    busyReadsLeft = busyReadsPerByte;
                }
                break;
            case kRegisterDivisorHigh:
                if (latch) divisor = (divisor & 0x00FFu) | (value << 8);
                break;
            case kRegisterLineControl:
                lineControl = value;
                break;
            case kRegisterScratch:
                scratch = value;
                break;
            default:
                break;  // interrupt enable, FIFO and modem control: not modelled
        }
    }

    u32 read(u32 address) noexcept
    {
        u32 value = 0;
        switch (address) {
            case kRegisterData:
                value = (lineControl & kDivisorLatchAccess) != 0 ? (divisor & 0xFFu) : 0;
                break;
            case kRegisterDivisorHigh:
                value = (lineControl & kDivisorLatchAccess) != 0 ? divisor >> 8 : 0;
                break;
            case kRegisterLineControl:
                value = lineControl;
                break;
            case kRegisterLineStatus:
                value = lineStatus;
                // Each status read uses up one busy read. With a line status of 0x60 and 3 busy
                // reads per byte, the three reads after a transmitted byte give 0 and the fourth
                // gives 0x60; the access record then holds the write and just two reads, as the
                // equal ones merge.
                if (busyReadsLeft > 0) {
                    --busyReadsLeft;
                    value &= ~static_cast<u32>(kTransmitEmpty);
                }
                break;
            case kRegisterModemStatus:
                value = modemStatus;
                break;
            case kRegisterScratch:
                value = scratch;
                break;
            default:
                break;
        }
        record(false, address, value);
        return value;
    }
};

tUartState gUart;

// Holds the device mutex for a scope. The mutex is not recursive, so code inside such a scope must
// not call a function that takes it again. It also guards the _handle of the simulated buses.
class tUartLock {
public:
    tUartLock() noexcept { pthread_mutex_lock(&gUart.lock); }
    ~tUartLock() { pthread_mutex_unlock(&gUart.lock); }
    tUartLock(const tUartLock&) = delete;
    tUartLock& operator=(const tUartLock&) = delete;
};

bool isUartAddress(u32 address) noexcept { return address >= tSimulatedUart::kBase && address <= kRegisterScratch; }

class tSimulatedBus final : public iBus {
public:
    ~tSimulatedBus() override { releaseHandle(&_handle); }

    u32 acquireHandle(u32, u32, u32, u32) noexcept override
    {
        tUartLock lock;
        // A second acquisition returns the same handle without counting it, so a single release
        // ends it for all users of this object. A handle already held is also returned while new
        // ones are refused.
        if (_handle != 0) return _handle;
        if (gUart.refuseHandles) return 0;
        _handle = gUart.nextHandle++;
        // After 0xFFFFFFFF the counter wraps to 0, which means no handle, so it is moved on to 1.
        if (gUart.nextHandle == 0) gUart.nextHandle = 1;
        ++gUart.openHandles;
        return _handle;
    }

    void releaseHandle(u32* handle) noexcept override
    {
        if (handle == nullptr || *handle == 0) return;
        tUartLock lock;
        // A value that is not this object's handle is only cleared in the caller's variable; the
        // open count changes just for a real release.
        if (*handle == _handle) {
            _handle = 0;
            --gUart.openHandles;
        }
        *handle = 0;
    }

    void writeRegister(u32 handle, u32 address, u32 value, u32 flags) noexcept override
    {
        tUartLock lock;
        if (_usable(handle, address) && isByteAccess(flags, false)) gUart.write(address, value);
    }

    u32 readRegister(u32 handle, u32 address, u32 flags) noexcept override
    {
        tUartLock lock;
        if (_usable(handle, address) && isByteAccess(flags, true)) return gUart.read(address);
        return kUndrivenBus;
    }

private:
    bool _usable(u32 handle, u32 address) const noexcept
    {
        return handle != 0 && handle == _handle && isUartAddress(address);
    }
    u32 _handle = 0;
};

std::atomic<tBusBackend> gBackend{kBusBackendNative};

// Builds the object in memory from the layer's allocator, so it must be destroyed through
// busDeleteBusObject and not by delete. Null when the memory cannot be had.
template <class T>
iBus* makeBus() noexcept
{
    void* memory = _memNewUsingCRT(sizeof(T), kMemFlagsDefault, nullptr);
    return memory != nullptr ? ::new (memory) T() : nullptr;
}

}  // namespace

iBus* busNewBusObject(u32 kind) noexcept
{
    if (kind != kBusKindSystem) return nullptr;
    return gBackend.load(std::memory_order_acquire) == kBusBackendSimulated ? makeBus<tSimulatedBus>()
                                                                            : makeBus<tNativeBus>();
}

// Runs the destructor, which gives back a handle still held, before the memory is freed. The
// caller's pointer becomes null, so a second call with it does nothing.
void busDeleteBusObject(iBus*& bus) noexcept
{
    if (bus == nullptr) return;
    bus->~iBus();
    _memDelete(bus);
    bus = nullptr;
}

// Returns the previous backend so that a caller can restore it. Bus objects that already exist
// keep the backend they were made with.
tBusBackend palSelectBusBackend(tBusBackend backend) noexcept
{
    return gBackend.exchange(backend, std::memory_order_acq_rel);
}

// openHandles and nextHandle are left alone: bus objects may still hold handles, and their later
// release would take a zeroed count below 0.
void tSimulatedUart::reset() noexcept
{
    tUartLock lock;
    gUart.accessCount = 0;
    gUart.transmittedCount = 0;
    gUart.recordFailed = false;
    gUart.lineStatus = kDefaultLineStatus;
    gUart.modemStatus = kDefaultModemStatus;
    gUart.busyReadsPerByte = 0;
    gUart.busyReadsLeft = 0;
    gUart.divisor = 0;
    gUart.lineControl = 0;
    gUart.scratch = 0;
    gUart.refuseHandles = false;
}

void tSimulatedUart::setLineStatus(u32 value) noexcept
{
    tUartLock lock;
    gUart.lineStatus = value & 0xFFu;
}

void tSimulatedUart::setModemStatus(u32 value) noexcept
{
    tUartLock lock;
    gUart.modemStatus = value & 0xFFu;
}

// Takes effect with the next transmitted byte; a busy count already running goes on unchanged.
void tSimulatedUart::setTransmitterBusyReads(u32 reads) noexcept
{
    tUartLock lock;
    gUart.busyReadsPerByte = reads;
}

void tSimulatedUart::refuseHandles(bool refuse) noexcept
{
    tUartLock lock;
    gUart.refuseHandles = refuse;
}

std::size_t tSimulatedUart::accessCount() noexcept
{
    tUartLock lock;
    return gUart.accessCount;
}

// Returns a copy made under the lock. The index is checked here again because another thread may
// reset the record after the caller read accessCount; past the end the answer is an all-zero
// entry.
tSimulatedUart::tAccess tSimulatedUart::access(std::size_t index) noexcept
{
    tUartLock lock;
    return index < gUart.accessCount ? gUart.accesses[index] : tAccess{false, 0, 0};
}

bool tSimulatedUart::recordFailed() noexcept
{
    tUartLock lock;
    return gUart.recordFailed;
}

std::size_t tSimulatedUart::transmittedCount() noexcept
{
    tUartLock lock;
    return gUart.transmittedCount;
}

u32 tSimulatedUart::transmitted(std::size_t index) noexcept
{
    tUartLock lock;
    return index < gUart.transmittedCount ? gUart.transmitted[index] : 0;
}

u32 tSimulatedUart::divisor() noexcept
{
    tUartLock lock;
    return gUart.divisor;
}

u32 tSimulatedUart::lineControl() noexcept
{
    tUartLock lock;
    return gUart.lineControl;
}

u32 tSimulatedUart::openHandles() noexcept
{
    tUartLock lock;
    return gUart.openHandles;
}
