#include <qzpal/bus.h>
#include <qzpal/timer.h>
#include <talvenp/tSerialTraceDestination.h>
#include <talvenp/textUtilities.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "trace/traceDestinationInstances.h"

#include <atomic>
#include <cstring>

namespace nTALVEN100 {

namespace {

struct tBaudRate {
    const char* text;
    unsigned short divisor;
};

// The rates the port accepts; the divisor is 115200 divided by the rate.
constexpr tBaudRate kBaudRates[] = {{"115200", 1}, {"57600", 2}, {"38400", 3}, {"19200", 6}, {"9600", 12},
                                    {"4800", 24},  {"2400", 48}, {"2000", 58}, {"1800", 64}, {"1200", 96}};

const char* baudTextOf(unsigned short divisor) noexcept
{
    for (const tBaudRate& rate : kBaudRates)
        if (rate.divisor == divisor) return rate.text;
    return "";
}

std::atomic<tSerialTraceDestination*> gInstance{nullptr};

// A transmitter that stays full (a UART that no longer sends) would hold the
// program at its next trace line for good. A byte waits for the transmit
// holding register at most kTransmitWaitMilliseconds, more than a byte takes
// at the slowest rate of the table; one that waited that long is dropped with
// the rest of its chunk, and the transmitter counts as stalled: a later chunk
// then finds the register empty at once, and goes out as before, or is
// dropped without a wait.
constexpr u32 kTransmitWaitMilliseconds = 100;
std::atomic<bool> gTransmitterStalled{false};
std::atomic<u64> gDroppedCharacters{0};

}  // namespace

void tTraceDestinationInstances::releaseSerial() noexcept { release(gInstance); }

namespace {
TALVEN_INIT(TALVEN_INIT_PRIORITY_DESTINATIONS) tInstanceReaper<&tTraceDestinationInstances::releaseSerial> gReaper;
}

tSerialTraceDestination* tSerialTraceDestination::getInstance() noexcept
{
    return tTraceDestinationInstances::obtain(gInstance);
}

tSerialTraceDestination::~tSerialTraceDestination() { close(); }

void tSerialTraceDestination::setDivisor(const char* baud) noexcept
{
    if (baud == nullptr) return;
    for (const tBaudRate& rate : kBaudRates) {
        if (std::strcmp(baud, rate.text) == 0) {
            _configuredDivisor = rate.divisor;
            return;
        }
    }
}

void tSerialTraceDestination::setupSerialPort(unsigned short divisor, unsigned char lineControl) noexcept
{
    if (_bus == nullptr) return;
    // Only the latch's low byte is written: every divisor of the table is below 256.
    _bus->writeRegister(_portHandle, kLineControl, kDivisorLatchAccess, kBusWriteIoByte);
    _bus->writeRegister(_portHandle, kTransmitHolding, divisor, kBusWriteIoByte);
    _bus->writeRegister(_portHandle, kLineControl, lineControl, kBusWriteIoByte);
}

void tSerialTraceDestination::configure(int count, char** tokens) noexcept
{
    if (tokens == nullptr) return;
    for (int i = 0; i < count; ++i) setDivisor(tokens[i]);
}

char* tSerialTraceDestination::inquire(char* buffer, unsigned int size, unsigned int* length) noexcept
{
    tOptionTextWriter writer(buffer, size);
    writer.put(" --destination serial ");
    writer.put(baudTextOf(_activeDivisor));
    return writer.finish(length);
}

unsigned long tSerialTraceDestination::open() noexcept
{
    // A second open without close would lose the bus object of the first.
    close();
    _bus = busNewBusObject(_busType);
    if (_bus == nullptr) return 0;
    _portHandle = _bus->acquireHandle(0, 0, 0, 0);
    if (_portHandle == 0) {
        busDeleteBusObject(_bus);
        return 0;
    }
    _activeDivisor = _configuredDivisor;
    setupSerialPort(_activeDivisor, kLineControl8N1);
    return 1;
}

void tSerialTraceDestination::close() noexcept
{
    if (_bus == nullptr) return;
    if (_portHandle != 0) {
        _bus->releaseHandle(&_portHandle);
        _portHandle = 0;
    }
    busDeleteBusObject(_bus);
}

iTraceDestination& tSerialTraceDestination::put(const char* text) noexcept
{
    if (text == nullptr) return *this;
    iTraceDestination& self = *this;
    for (; *text != '\0'; ++text) self.put(text, 1);
    return *this;
}

iTraceDestination& tSerialTraceDestination::put(const char* text, unsigned int count) noexcept
{
    if (_bus == nullptr || text == nullptr) return *this;
    if (!_waitForModem()) return *this;  // the peer is not listening: the chunk is dropped
    if (gTransmitterStalled.load(std::memory_order_relaxed)) {
        if ((_bus->readRegister(_portHandle, kLineStatus, kBusReadIoByte) & kTransmitHoldingEmpty) == 0) {
            gDroppedCharacters.fetch_add(count, std::memory_order_relaxed);
            return *this;
        }
        gTransmitterStalled.store(false, std::memory_order_relaxed);
    }
    const u64 droppedBefore = gDroppedCharacters.load(std::memory_order_relaxed);
    const auto dropped = [droppedBefore] {
        return gDroppedCharacters.load(std::memory_order_relaxed) != droppedBefore;
    };
    for (unsigned int i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            _transmit(0x0A);
            if (!dropped()) _transmit(0x0D);
        } else {
            _transmit(static_cast<unsigned char>(text[i]));
        }
        if (dropped()) {
            gDroppedCharacters.fetch_add(count - i - 1, std::memory_order_relaxed);
            return *this;
        }
    }
    return *this;
}

u64 tSerialTraceDestination::getDroppedCharacters() noexcept
{
    return gDroppedCharacters.load(std::memory_order_relaxed);
}

// Sends one byte once the transmit holding register is empty, waiting for it
// as bounded above; a byte not sent is counted as dropped.
void tSerialTraceDestination::_transmit(u32 value) noexcept
{
    const u64 timeout = tTimerUtility::ticksFor(kTransmitWaitMilliseconds, kTimeUnitMillisecond);
    const u64 start = tTimerTimebaseEfficient::getCounterValue();
    while ((_bus->readRegister(_portHandle, kLineStatus, kBusReadIoByte) & kTransmitHoldingEmpty) == 0) {
        if (tTimerTimebaseEfficient::getCounterValue() - start >= timeout) {
            gTransmitterStalled.store(true, std::memory_order_relaxed);
            gDroppedCharacters.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    _bus->writeRegister(_portHandle, kTransmitHolding, value, kBusWriteIoByte);
}

// Waits up to one unit of the timer's time-unit code 3 for clear to send, data
// set ready and data carrier detect.
bool tSerialTraceDestination::_waitForModem() noexcept
{
    if (_bus == nullptr) return false;
    const u64 timeout = tTimerUtility::ticksFor(1, kTimeUnitMillisecond);
    const u64 start = tTimerTimebaseEfficient::getCounterValue();
    for (;;) {
        if ((_bus->readRegister(_portHandle, kModemStatus, kBusReadIoByte) & kModemReady) == kModemReady) return true;
        if (tTimerTimebaseEfficient::getCounterValue() - start >= timeout) return false;
    }
}

const char* tSerialTraceDestination::getDescription() const noexcept
{
    char* end = _description;
    const char prefix[] = "Serial port with baud rate ";
    std::memcpy(end, prefix, sizeof prefix - 1);
    end += sizeof prefix - 1;
    const unsigned short divisor = _configuredDivisor != 0 ? _configuredDivisor : 1;
    itoa(end, static_cast<u32>(115200u / divisor), 10);
    return _description;
}

}  // namespace nTALVEN100
