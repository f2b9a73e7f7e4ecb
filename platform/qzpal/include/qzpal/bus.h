#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstddef>

// The I/O bus: access to single registers of devices in the I/O port space, such
// as the 16550 UART of the first serial port at 0x3F8.
//
// A bus object comes from busNewBusObject and goes back through
// busDeleteBusObject. Registers are reached through a handle, which the bus
// object hands out with acquireHandle and takes back with releaseHandle. The
// system's callers know the operations by the position of their entries in the
// bus object's table; the entries and the operations that serve them:
//
//   entry  0  releaseHandle(&handle)                    gives the handle back
//   entry 14  writeRegister(handle, address, value, kBusWriteIoByte)
//   entry 21  readRegister(handle, address, kBusReadIoByte), the register in the low byte
//   entry 30  acquireHandle(0, 0, 0, 0)                 a handle, 0 on failure
//
// Flag words of the register accesses: bit 30 (0x40000000) selects the I/O port
// space with an access of one byte, bit 31 (0x80000000) marks a read. So
// 0x40000000 is a byte write and 0xC0000000 a byte read. An access with other
// flags, or through a handle that this bus object did not hand out, is refused:
// a write does nothing, a read gives all bits set, as an undriven bus does.

enum : u32 {
    kBusFlagIoSpace = 0x40000000u,
    kBusFlagRead = 0x80000000u,
    kBusWriteIoByte = kBusFlagIoSpace,               // 0x40000000
    kBusReadIoByte = kBusFlagIoSpace | kBusFlagRead  // 0xC0000000
};

// The position of each operation in the table of the original interface.
enum tBusEntry : u32 {
    kBusEntryReleaseHandle = 0,
    kBusEntryWriteRegister = 14,
    kBusEntryReadRegister = 21,
    kBusEntryAcquireHandle = 30
};

// Kinds of bus object. The system bus is the host's I/O port space.
enum : u32 { kBusKindSystem = 0 };

class QZPAL_API iBus {
public:
    virtual ~iBus();
    // Entry 30: a handle for register access, 0 when access cannot be had. The
    // four arguments are reserved; callers pass 0.
    virtual u32 acquireHandle(u32 reserved0, u32 reserved1, u32 reserved2, u32 reserved3) noexcept = 0;
    // Entry 0: gives the handle back and sets it to 0.
    virtual void releaseHandle(u32* handle) noexcept = 0;
    // Entry 14: writes value (its low byte) to the register at address.
    virtual void writeRegister(u32 handle, u32 address, u32 value, u32 flags) noexcept = 0;
    // Entry 21: reads the register at address; the register is the low byte.
    virtual u32 readRegister(u32 handle, u32 address, u32 flags) noexcept = 0;
};

// A new bus object of the given kind, from the layer's memory; null when the kind
// is unknown or the memory cannot be had.
QZPAL_API iBus* busNewBusObject(u32 kind) noexcept;
// Destroys a bus object (releasing a handle still held) and sets the pointer to
// null; a null pointer is allowed.
QZPAL_API void busDeleteBusObject(iBus*& bus) noexcept;

// Backends of the system bus. Native port I/O (ioperm, outb, inb) needs an x86
// host and the privilege to open the port range; elsewhere acquiring a handle
// fails. The simulated backend is one 16550 UART at 0x3F8 that records every
// register access, for tests.
enum tBusBackend : u32 { kBusBackendNative = 0, kBusBackendSimulated = 1 };
// Selects the backend that later busNewBusObject calls use; returns the previous.
QZPAL_API tBusBackend palSelectBusBackend(tBusBackend backend) noexcept;

// The simulated 16550 at 0x3F8..0x3FF. It keeps the registers a polled driver
// uses: the divisor latch (0x3F8 and 0x3F9 while bit 0x80 of the line control
// register is set), the line control register 0x3FB, the line status register
// 0x3FD and the modem status register 0x3FE, which a test sets. Bytes written to
// 0x3F8 with the latch closed are transmitted. After each transmitted byte the
// transmit-empty bit 0x20 of the line status stays clear for a number of reads
// that a test chooses (0 by default), as it does while a real UART shifts out.
class QZPAL_API tSimulatedUart {
public:
    struct tAccess {
        bool write;
        u32 address;
        u32 value;  // written, or read back
        bool operator==(const tAccess& other) const noexcept
        {
            return write == other.write && address == other.address && value == other.value;
        }
    };

    enum : u32 { kBase = 0x3F8, kDefaultLineStatus = 0x60, kDefaultModemStatus = 0xB0 };

    // Back to power-on: no accesses recorded, nothing transmitted, line status
    // 0x60 (transmitter empty), modem status 0xB0 (clear to send, data set ready,
    // data carrier detect), divisor 0, line control 0, handles granted.
    static void reset() noexcept;
    static void setLineStatus(u32 value) noexcept;
    static void setModemStatus(u32 value) noexcept;
    static void setTransmitterBusyReads(u32 reads) noexcept;
    // When refused, acquireHandle of a simulated bus object gives 0.
    static void refuseHandles(bool refuse) noexcept;

    // The register accesses since the last reset, in order, reads with the value
    // they gave. Consecutive reads of one register that give the same value are
    // recorded once, so that polling loops stay readable. The record holds 4096
    // accesses and 4096 transmitted bytes; recordFailed() tells that some were lost.
    static std::size_t accessCount() noexcept;
    static tAccess access(std::size_t index) noexcept;
    static bool recordFailed() noexcept;
    // Bytes transmitted since the last reset.
    static std::size_t transmittedCount() noexcept;
    static u32 transmitted(std::size_t index) noexcept;
    static u32 divisor() noexcept;
    static u32 lineControl() noexcept;
    // Handles acquired and not yet released.
    static u32 openHandles() noexcept;
};
