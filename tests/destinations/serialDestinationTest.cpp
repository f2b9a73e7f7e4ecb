/*
 * Runs the serial trace destination against a simulated UART and checks the order of register
 * accesses, the bytes sent and the handles and memory blocks held. The fixture selects the
 * simulated bus first and then fetches a new destination, so what a test opens is the simulated
 * port. Tests note accessCount() as a mark, act on the destination and compare the records made
 * after the mark with expected W and R values. The UART's state is static and outlives a test, so
 * set-up and tear-down both reset it.
 */
#include <gtest/gtest.h>
#include <qzpal/bus.h>
#include <qzpal/memory.h>
#include <qzpal/timer.h>
#include <talvenp/tSerialTraceDestination.h>

#include "trace/traceDestinationInstances.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

using namespace nTALVEN100;

using tAccess = tSimulatedUart::tAccess;

// W(0x3F8, 12) prints as "W 3f8=c". The closing std::dec keeps numbers printed later on the same
// stream from coming out in hex.
std::ostream& operator<<(std::ostream& out, const tAccess& a)
{
    return out << (a.write ? "W " : "R ") << std::hex << a.address << '=' << a.value << std::dec;
}

namespace {

tAccess W(u32 address, u32 value) { return {true, address, value}; }
tAccess R(u32 address, u32 value) { return {false, address, value}; }

// The accesses recorded since the first-th.
std::vector<tAccess> accessesFrom(std::size_t first)
{
    // The result is a copy, so accesses made afterwards do not change it. A mark equal to the
    // current count gives an empty vector.
    std::vector<tAccess> result;
    for (std::size_t i = first; i < tSimulatedUart::accessCount(); ++i) result.push_back(tSimulatedUart::access(i));
    return result;
}

// Collects the bytes since the last reset of the UART, not since a mark: a second call in the same
// test returns the earlier bytes again.
std::string transmitted()
{
    std::string bytes;
    for (std::size_t i = 0; i < tSimulatedUart::transmittedCount(); ++i)
        bytes.push_back(static_cast<char>(tSimulatedUart::transmitted(i)));
    return bytes;
}

// configure() takes mutable char pointers, so the words come in by value and the tokens point into
// that copy. They are valid until this function returns. An empty list passes a count of 0.
void configureWith(iTraceDestination& destination, std::vector<std::string> words)
{
    std::vector<char*> tokens;
    // The reference matters: with a copy per iteration the stored pointers would dangle.
    for (auto& word : words) tokens.push_back(word.data());
    destination.configure(static_cast<int>(tokens.size()), tokens.data());
}

std::string inquireText(iTraceDestination& destination)
{
    char buffer[256];
    destination.inquire(buffer, sizeof buffer, nullptr);
    return buffer;
}

// A fresh serial destination on the simulated UART; no real port is touched.
class SerialDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousBackend = palSelectBusBackend(kBusBackendSimulated);
        tSimulatedUart::reset();
        // An instance left by an earlier test would bring its baud rate along; releasing it makes
        // getInstance() start from the default, 115200.
        tTraceDestinationInstances::releaseSerial();
        destination = tSerialTraceDestination::getInstance();
        ASSERT_NE(nullptr, destination);
    }
    void TearDown() override
    {
        // Released before the handle count is read, because destroying the destination closes its
        // port; a handle still counted after that is a leak. The checks come before the reset,
        // which starts the UART's records afresh.
        tTraceDestinationInstances::releaseSerial();
        EXPECT_EQ(0u, tSimulatedUart::openHandles());
        EXPECT_FALSE(tSimulatedUart::recordFailed());
        tSimulatedUart::reset();
        palSelectBusBackend(previousBackend);
    }

    tBusBackend previousBackend = kBusBackendNative;
    tSerialTraceDestination* destination = nullptr;
};

TEST_F(SerialDestination, OpenProgramsTheDivisorAndEightDataBitsNoParityOneStopBit)
{
    destination->setDivisor("9600");
    ASSERT_EQ(1u, destination->open());
    // Setting bit 0x80 of the line control register at 0x3FB turns 0x3F8 into the divisor latch.
    // The divisor is 115200 / 9600 = 12. Writing 3 then selects the 8N1 format and clears the
    // latch bit, so that later writes to 0x3F8 send data.
    const std::vector<tAccess> expected = {W(0x3FB, 0x80), W(0x3F8, 12), W(0x3FB, 3)};
    EXPECT_EQ(expected, accessesFrom(0));
    EXPECT_EQ(12u, tSimulatedUart::divisor());
    EXPECT_EQ(3u, tSimulatedUart::lineControl());
    EXPECT_EQ("", transmitted());  // the divisor went to the latch, not out of the port
    EXPECT_EQ(1u, tSimulatedUart::openHandles());
}

TEST_F(SerialDestination, ANewlineGoesOutAsLineFeedThenCarriageReturnEachAfterTransmitEmpty)
{
    tSimulatedUart::setTransmitterBusyReads(2);
    ASSERT_EQ(1u, destination->open());
    const std::size_t mark = tSimulatedUart::accessCount();

    // 0x3FE is the modem status and 0x3FD the line status. The transmitter is empty at first, so
    // the line feed needs one status read; it then makes the transmitter busy, and the carriage
    // return has to wait for 0x60.
    destination->put("\n", 1);
    // The busy reads show as one record with the transmit-empty bit clear.
    const std::vector<tAccess> expected = {R(0x3FE, 0xB0), R(0x3FD, 0x60), W(0x3F8, 0x0A),
                                           R(0x3FD, 0x00), R(0x3FD, 0x60), W(0x3F8, 0x0D)};
    EXPECT_EQ(expected, accessesFrom(mark));
}

TEST_F(SerialDestination, TheCountedPutChecksTheModemOnceAndTheTerminatedPutBeforeEachCharacter)
{
    ASSERT_EQ(1u, destination->open());
    std::size_t mark = tSimulatedUart::accessCount();
    // The count of 3 leaves out the X. The newline grows to two bytes, so three characters give
    // four writes, with one modem read ahead of them.
    destination->put("a\nbX", 3);
    EXPECT_EQ(std::string("a\n\rb"), transmitted());
    std::vector<tAccess> expected = {R(0x3FE, 0xB0), R(0x3FD, 0x60), W(0x3F8, 'a'),  R(0x3FD, 0x60), W(0x3F8, 0x0A),
                                     R(0x3FD, 0x60), W(0x3F8, 0x0D), R(0x3FD, 0x60), W(0x3F8, 'b')};
    EXPECT_EQ(expected, accessesFrom(mark));

    mark = tSimulatedUart::accessCount();
    // The same ports again, but now 0x3FE is read before 'c' and once more before 'd'.
    destination->put("cd");
    expected = {R(0x3FE, 0xB0), R(0x3FD, 0x60), W(0x3F8, 'c'), R(0x3FE, 0xB0), R(0x3FD, 0x60), W(0x3F8, 'd')};
    EXPECT_EQ(expected, accessesFrom(mark));
}

TEST_F(SerialDestination, WithTheModemLinesDownTheTextIsDroppedAfterTheTimeout)
{
    ASSERT_EQ(1u, destination->open());
    // Each of clear to send, data set ready and carrier detect is needed.
    for (u32 status : {0x00u, 0x10u, 0x20u, 0x80u, 0x30u, 0x90u, 0xA0u, 0x4Fu}) {
        // The three lines are bits 0x10, 0x20 and 0x80, together 0xB0. For example 0x30 lacks
        // carrier detect, and 0x4F has other bits set but none of these.
        tSimulatedUart::setModemStatus(status);
        const std::size_t mark = tSimulatedUart::accessCount();
        const u64 start = tTimerTimebaseEfficient::getCounterValue();
        destination->put("abc\n", 4);
        const u64 waited = tTimerTimebaseEfficient::getCounterValue() - start;
        EXPECT_EQ("", transmitted()) << std::hex << status;
        // The modem status is the sole record: the line status is not even read, and no byte
        // reaches the data register.
        EXPECT_EQ(std::vector<tAccess>{R(0x3FE, status)}, accessesFrom(mark)) << std::hex << status;
        EXPECT_GE(waited, tTimerUtility::ticksFor(1, kTimeUnitMillisecond)) << std::hex << status;
    }
    // Each later chunk waits again: with the lines up the next one goes out.
    tSimulatedUart::setModemStatus(0xFF);
    destination->put("ok", 2);
    EXPECT_EQ("ok", transmitted());
}

// A transmitter that stays full (a UART that no longer sends) holds a chunk at
// most 100 ms and the chunks after it not at all; what it did not take is
// counted, and once it sends again a chunk goes out whole.
TEST_F(SerialDestination, ATransmitterThatStaysFullDropsAndCountsInsteadOfWaiting)
{
    ASSERT_EQ(1u, destination->open());
    tSimulatedUart::setLineStatus(0x00);
    // The counter is static and may already hold drops from earlier tests, so the checks use the
    // difference.
    const u64 before = tSerialTraceDestination::getDroppedCharacters();
    const auto start = std::chrono::steady_clock::now();
    destination->put("first chunk\n", 12);
    for (int i = 0; i < 100; ++i) destination->put("a later chunk", 13);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    // If the later chunks waited 100 ms as well, the loop would take about 10 seconds.
    EXPECT_LT(took, std::chrono::seconds(2));
    // The 12 characters of the first chunk and 100 times 13 make 1312. The newline counts as one
    // character here, although it would go out as two bytes.
    EXPECT_EQ(before + 12 + 100 * 13, tSerialTraceDestination::getDroppedCharacters());
    EXPECT_EQ("", transmitted());

    // Sending again, also as a real UART does, busy for a while after each
    // byte: every chunk goes out whole.
    tSimulatedUart::setLineStatus(tSimulatedUart::kDefaultLineStatus);
    tSimulatedUart::setTransmitterBusyReads(5);
    destination->put("back\n", 5);
    destination->put("and on", 6);
    EXPECT_EQ("back\n\rand on", transmitted());
    EXPECT_EQ(before + 12 + 100 * 13, tSerialTraceDestination::getDroppedCharacters());
}

TEST_F(SerialDestination, OnlyTheBaudRatesOfTheTableAreAccepted)
{
    // The divisor is 115200 divided by the rate. For 2000 that is 57.6, rounded to 58, and 115200
    // / 58 gives the 1986 of the description, while inquire() still reports the 2000 that was
    // asked for.
    const struct {
        const char* text;
        u32 divisor;
        const char* shown;
    } rates[] = {{"115200", 1, "115200"}, {"57600", 2, "57600"}, {"38400", 3, "38400"}, {"19200", 6, "19200"},
                 {"9600", 12, "9600"},    {"4800", 24, "4800"},  {"2400", 48, "2400"},  {"2000", 58, "1986"},
                 {"1800", 64, "1800"},    {"1200", 96, "1200"}};
    for (const auto& rate : rates) {
        destination->setDivisor(rate.text);
        EXPECT_EQ(std::string("Serial port with baud rate ") + rate.shown, destination->getDescription());
        // The divisor reaches the UART at open, so the port is opened and closed again for each
        // rate.
        ASSERT_EQ(1u, destination->open());
        EXPECT_EQ(rate.divisor, tSimulatedUart::divisor()) << rate.text;
        EXPECT_EQ(std::string(" --destination serial ") + rate.text, inquireText(*destination));
        destination->close();
    }

    // A known rate first, so that a refused text shows as an unchanged description. The text has
    // to match exactly: "09600" and "9600 " are refused although their number is in the table.
    destination->setDivisor("9600");
    for (const char* bad : {"9601", "", "09600", "9600 ", "9600x", "115200.0", "--destination", "serial"}) {
        destination->setDivisor(bad);
        EXPECT_STREQ("Serial port with baud rate 9600", destination->getDescription()) << '"' << bad << '"';
    }
    destination->setDivisor(nullptr);
    EXPECT_STREQ("Serial port with baud rate 9600", destination->getDescription());
}

TEST_F(SerialDestination, InquireReportsTheRateOfTheLastOpen)
{
    EXPECT_EQ(" --destination serial 115200", inquireText(*destination));
    EXPECT_STREQ("Serial port with baud rate 115200", destination->getDescription());

    destination->setDivisor("1800");
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(" --destination serial 1800", inquireText(*destination));

    destination->setDivisor("2000");  // waits for the next open
    EXPECT_EQ(" --destination serial 1800", inquireText(*destination));
    EXPECT_STREQ("Serial port with baud rate 1986", destination->getDescription());
    destination->close();
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(" --destination serial 2000", inquireText(*destination));

    // A buffer of 8 takes 7 characters and the terminator, and the returned pointer is at that
    // terminator. The length is the size the whole text needs, 26 characters plus 1, not what was
    // written.
    unsigned int length = 0;
    char small[8];
    EXPECT_EQ(small + 7, destination->inquire(small, sizeof small, &length));
    EXPECT_STREQ(" --dest", small);
    EXPECT_EQ(sizeof " --destination serial 2000", length);
}

TEST_F(SerialDestination, ConfigureKeepsTheLastValidRateAndIgnoresOtherWords)
{
    configureWith(*destination, {"--destination", "serial", "19200"});
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(6u, tSimulatedUart::divisor());
    destination->close();

    // 4800 is the last word found in the table; the unknown 9601 after it does not undo it.
    configureWith(*destination, {"9600", "junk", "4800", "9601"});
    EXPECT_STREQ("Serial port with baud rate 4800", destination->getDescription());
    configureWith(*destination, {});
    configureWith(*destination, {"fast"});
    EXPECT_STREQ("Serial port with baud rate 4800", destination->getDescription());
}

TEST_F(SerialDestination, OpenFailsWhenTheBusObjectOrThePortCannotBeHad)
{
    const u64 live = tMemFaultInjection::liveBlocks();

    // Fails the first allocation from here on, so open() gives up before it asks for a port.
    tMemFaultInjection::failNth(1);  // the bus object
    EXPECT_EQ(0u, destination->open());
    tMemFaultInjection::reset();
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());

    tSimulatedUart::refuseHandles(true);
    EXPECT_EQ(0u, destination->open());
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());  // the bus object went again
    EXPECT_EQ(0u, tSimulatedUart::openHandles());

    // A destination that is not open sends nothing and touches no register.
    destination->put("lost\n");
    destination->put("lost\n", 5);
    destination->setupSerialPort(12, 3);
    destination->close();
    // Zero since the reset in SetUp: neither the failed opens nor the calls on the closed
    // destination reached a register.
    EXPECT_EQ(0u, tSimulatedUart::accessCount());

    tSimulatedUart::refuseHandles(false);
    // The failed attempts leave nothing behind that blocks a later open.
    EXPECT_EQ(1u, destination->open());
}

TEST_F(SerialDestination, CloseGivesThePortBackAndAnOpenWhileOpenKeepsOnlyOne)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    ASSERT_EQ(1u, destination->open());
    ASSERT_EQ(1u, destination->open());
    EXPECT_EQ(1u, tSimulatedUart::openHandles());
    // One block more than before, the bus object, although open() ran twice; a second one would
    // leak at close.
    EXPECT_EQ(live + 1, tMemFaultInjection::liveBlocks());

    destination->close();
    EXPECT_EQ(0u, tSimulatedUart::openHandles());
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    const std::size_t mark = tSimulatedUart::accessCount();
    destination->put("after close\n");
    EXPECT_EQ(mark, tSimulatedUart::accessCount());

    ASSERT_EQ(1u, destination->open());
    tTraceDestinationInstances::releaseSerial();  // destroying it closes the port
    EXPECT_EQ(0u, tSimulatedUart::openHandles());
}

}  // namespace
