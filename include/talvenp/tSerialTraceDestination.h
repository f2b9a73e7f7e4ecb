#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

class iBus;

namespace nTALVEN100 {

struct tTraceDestinationInstances;

// Sends the trace out of the first serial port, a 16550-compatible UART at the
// I/O base address 0x3F8, by programming its registers directly through the
// platform layer's I/O bus (qzpal/bus.h). The UART is polled: no interrupt, no
// driver. The port runs at 8 data bits, no parity, one stop bit.
//
// Before each chunk the modem lines are checked: clear to send, data set ready
// and data carrier detect must all be up within one millisecond, or the chunk
// is dropped. A newline goes out as line feed followed by carriage return.
// Each byte waits for the transmitter to be empty at most 100 ms; a byte that
// waited that long is dropped with the rest of its chunk (and counted), and
// later chunks go out only while the transmitter is empty when they begin:
// the others are dropped at once.
//
// Option tokens (after "--destination serial"): a baud rate, one of 115200,
// 57600, 38400, 19200, 9600, 4800, 2400, 2000, 1800 and 1200. Other words are
// ignored; the last valid rate wins and takes effect at the next open.
class TALVEN_API tSerialTraceDestination final : public iTraceDestination {
public:
    // The UART's registers, as I/O addresses.
    enum : u32 {
        kTransmitHolding = 0x3F8,  // the divisor latch's low byte while bit 0x80 of the line control is set
        kLineControl = 0x3FB,
        kLineStatus = 0x3FD,
        kModemStatus = 0x3FE
    };
    enum : u32 {
        kDivisorLatchAccess = 0x80,
        kTransmitHoldingEmpty = 0x20,  // in the line status
        kModemReady = 0xB0,            // clear to send 0x10, data set ready 0x20, carrier 0x80
        kLineControl8N1 = 3
    };

    // The one instance, made on first use; null when it cannot be allocated.
    static tSerialTraceDestination* getInstance() noexcept;
    // The characters the transmitter did not take (it stayed full), since the start.
    static u64 getDroppedCharacters() noexcept;

    // Makes baud, when it is one of the rates above written exactly, the rate of
    // the next open; any other text, or null, changes nothing.
    void setDivisor(const char* baud) noexcept;
    // Programs the divisor and the line control value, when the port is open.
    void setupSerialPort(unsigned short divisor, unsigned char lineControl) noexcept;

    // Checks the modem lines once, then sends count characters.
    iTraceDestination& put(const char* text, unsigned int count) noexcept override;
    // Sends the text one character at a time, checking the modem lines before each.
    iTraceDestination& put(const char* text) noexcept override;
    void configure(int count, char** tokens) noexcept override;
    // " --destination serial " and the baud rate of the last open.
    char* inquire(char* buffer, unsigned int size, unsigned int* length) noexcept override;
    // Opens the port at the configured rate; 0 when the bus object or the port
    // access cannot be had.
    unsigned long open() noexcept override;
    void close() noexcept override;
    // "Serial port with baud rate " and 115200 divided by the configured divisor.
    const char* getDescription() const noexcept override;

private:
    friend struct tTraceDestinationInstances;

    tSerialTraceDestination() noexcept = default;
    ~tSerialTraceDestination() override;

    bool _waitForModem() noexcept;
    void _transmit(u32 value) noexcept;

    u32 _busType = 0;
    iBus* _bus = nullptr;
    u32 _portHandle = 0;
    unsigned short _activeDivisor = 1;
    unsigned short _configuredDivisor = 1;
    mutable char _description[100] = {};
};

}  // namespace nTALVEN100
