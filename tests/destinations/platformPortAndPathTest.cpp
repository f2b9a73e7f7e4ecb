/*
 * Checks the two platform layers under the trace destinations: the mapping of drive-letter paths
 * to host paths, and the bus object through which UART registers are read and written. The path
 * tests steer palMapPath by a drive root setting and an environment variable. The bus tests drive
 * an iBus and then look at the simulated UART from its other side, through its access log, divisor
 * and transmitted bytes. Both layers keep state outside the test objects, so each fixture clears
 * it before and after every test.
 */
#include <gtest/gtest.h>
#include <qzpal/bus.h>
#include <qzpal/memory.h>
#include <qzpal/path.h>

#include <cstdlib>
#include <string>

namespace {

// EXPECT_TRUE lets the function go on after a refusal, so the buffer is still read. That relies on
// palMapPath leaving an empty string when a path does not fit.
std::string mapped(const char* path)
{
    char buffer[kPalMaxPath];
    EXPECT_TRUE(palMapPath(path, buffer, sizeof buffer)) << path;
    return buffer;
}

// Starts each test with neither a setting nor a variable. Afterwards the variable gets its earlier
// state back, while the setting is simply cleared.
class DrivePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before unsetenv, which may invalidate the pointer from getenv. The
        // flag tells a variable that was set but empty from one that was not set.
        if (const char* value = std::getenv(QZPAL_DRIVE_ROOT_VARIABLE)) saved = value, hadVariable = true;
        unsetenv(QZPAL_DRIVE_ROOT_VARIABLE);
        palSetDriveRoot(nullptr);
    }
    void TearDown() override
    {
        palSetDriveRoot(nullptr);
        if (hadVariable)
            setenv(QZPAL_DRIVE_ROOT_VARIABLE, saved.c_str(), 1);
        else
            unsetenv(QZPAL_DRIVE_ROOT_VARIABLE);
    }
    std::string saved;
    bool hadVariable = false;
};

TEST_F(DrivePaths, DriveLetterPathsMapIntoTheRootAndOtherPathsPassThrough)
{
    ASSERT_TRUE(palSetDriveRoot("/srv/trace"));
    // The letter itself is dropped, so C: and Z: share one root. A path counts as a drive path
    // only if a separator follows the colon; C:name.out therefore passes unchanged.
    const struct {
        const char* path;
        const char* host;
    } cases[] = {
        {"C:/DebugTrace.out", "/srv/trace/DebugTrace.out"},
        {"c:/DebugTrace.out", "/srv/trace/DebugTrace.out"},
        {"Z:\\logs\\run 1\\t.out", "/srv/trace/logs/run 1/t.out"},
        {"D:/logs\\t.out", "/srv/trace/logs/t.out"},
        {"C://etc/x", "/srv/trace/etc/x"},  // cannot climb out to the host's root
        {"C:/", "/srv/trace"},
        {"/var/log/t.out", "/var/log/t.out"},
        {"relative\\name.out", "relative\\name.out"},  // a backslash is an ordinary character here
        {"C:", "C:"},
        {"C:name.out", "C:name.out"},
        {"1:/x", "1:/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.host, mapped(c.path)) << c.path;

    // A root that ends in a slash must not give a doubled one.
    ASSERT_TRUE(palSetDriveRoot("/srv/trace/"));
    EXPECT_EQ("/srv/trace/x", mapped("C:/x"));
    EXPECT_TRUE(palIsDriveLetterPath("C:/x"));
    EXPECT_FALSE(palIsDriveLetterPath("/C:/x"));
    EXPECT_FALSE(palIsDriveLetterPath(nullptr));
}

TEST_F(DrivePaths, TheRootIsTheSettingThenTheVariableThenTheWorkingDirectory)
{
    // With no root the result is relative to the working directory and has no leading "./". The
    // bare drive becomes "." because an empty result would name nothing.
    EXPECT_EQ("DebugTrace.out", mapped("C:/DebugTrace.out"));
    EXPECT_EQ(".", mapped("C:/"));

    setenv(QZPAL_DRIVE_ROOT_VARIABLE, "/from/variable", 1);
    EXPECT_EQ("/from/variable/x.out", mapped("C:/x.out"));
    ASSERT_TRUE(palSetDriveRoot("/from/setting"));
    EXPECT_EQ("/from/setting/x.out", mapped("C:/x.out"));
    // An empty setting is accepted and counts as none, so the variable applies again.
    ASSERT_TRUE(palSetDriveRoot(""));
    EXPECT_EQ("/from/variable/x.out", mapped("C:/x.out"));

    setenv(QZPAL_DRIVE_ROOT_VARIABLE, "", 1);
    EXPECT_EQ("x.out", mapped("C:/x.out"));
}

TEST_F(DrivePaths, PathsThatDoNotFitAreRefused)
{
    ASSERT_TRUE(palSetDriveRoot("/root"));
    // kPalMaxPath characters leave no room for the terminator, so this is the shortest root that
    // is one too long.
    const std::string tooLong(kPalMaxPath, 'r');
    EXPECT_FALSE(palSetDriveRoot(tooLong.c_str()));
    EXPECT_EQ("/root/x", mapped("C:/x"));  // the setting stays

    // Filled beforehand, so that the empty string below proves that a refusal clears the buffer.
    char buffer[8] = "garbage";
    EXPECT_FALSE(palMapPath("C:/x", buffer, 7));  // "/root/x" needs 8 bytes
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(palMapPath("C:/x", buffer, 8));
    EXPECT_STREQ("/root/x", buffer);
    // The size limit holds for paths that pass through too: 15 characters and the terminator need
    // 16 bytes.
    EXPECT_FALSE(palMapPath("/plain/too/long", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(palMapPath(nullptr, buffer, sizeof buffer));
    EXPECT_FALSE(palMapPath("C:/x", nullptr, 0));
}

// The simulated bus, which every test of the system uses in place of real ports.
class SimulatedBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = palSelectBusBackend(kBusBackendSimulated);
        tSimulatedUart::reset();
    }
    void TearDown() override
    {
        // Tests may leave settings behind, such as refused handles, and count on this reset.
        tSimulatedUart::reset();
        palSelectBusBackend(previous);
    }
    tBusBackend previous = kBusBackendNative;
};

TEST_F(SimulatedBus, RegistersAreReachedOnlyThroughTheHandleWithByteFlags)
{
    EXPECT_EQ(nullptr, busNewBusObject(7));  // unknown kind

    iBus* bus = busNewBusObject(kBusKindSystem);
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(0x40000000u, kBusWriteIoByte);
    EXPECT_EQ(0xC0000000u, kBusReadIoByte);

    // Without a handle, with a foreign one, with other flags or outside the UART: refused.
    bus->writeRegister(0, 0x3FF, 0x5A, kBusWriteIoByte);
    // A refused read gives all 32 bits set, which no byte read can return; a register holding 0xFF
    // stays distinguishable.
    EXPECT_EQ(0xFFFFFFFFu, bus->readRegister(0, 0x3FF, kBusReadIoByte));
    u32 handle = bus->acquireHandle(0, 0, 0, 0);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(1u, tSimulatedUart::openHandles());
    // One fault at a time: a handle that was not given out, the read flag on a write, and a port
    // outside the UART.
    bus->writeRegister(handle + 1, 0x3FF, 0x5A, kBusWriteIoByte);
    bus->writeRegister(handle, 0x3FF, 0x5A, kBusReadIoByte);
    bus->writeRegister(handle, 0x2F8, 0x5A, kBusWriteIoByte);
    EXPECT_EQ(0xFFFFFFFFu, bus->readRegister(handle, 0x3FF, kBusWriteIoByte));
    // Refused accesses are not logged, which is why the valid write and read below are entries 0
    // and 1.
    EXPECT_EQ(0u, tSimulatedUart::accessCount());

    bus->writeRegister(handle, 0x3FF, 0x15A, kBusWriteIoByte);  // one byte is written
    EXPECT_EQ(0x5Au, bus->readRegister(handle, 0x3FF, kBusReadIoByte));
    EXPECT_EQ(2u, tSimulatedUart::accessCount());
    EXPECT_EQ((tSimulatedUart::tAccess{true, 0x3FF, 0x5A}), tSimulatedUart::access(0));
    EXPECT_EQ((tSimulatedUart::tAccess{false, 0x3FF, 0x5A}), tSimulatedUart::access(1));

    bus->releaseHandle(&handle);
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(0u, tSimulatedUart::openHandles());
    busDeleteBusObject(bus);
    EXPECT_EQ(nullptr, bus);
    busDeleteBusObject(bus);  // null is allowed
}

TEST_F(SimulatedBus, TheDivisorLatchAndTheStatusRegistersBehaveLikeA16550)
{
    iBus* bus = busNewBusObject(kBusKindSystem);
    ASSERT_NE(nullptr, bus);
    const u32 h = bus->acquireHandle(0, 0, 0, 0);
    // Bit 7 of the line control register opens the divisor latch. Ports 0x3F8 and 0x3F9 then take
    // its low and high byte: 0x12 and 0x34 make 0x1234.
    bus->writeRegister(h, 0x3FB, 0x83, kBusWriteIoByte);
    bus->writeRegister(h, 0x3F8, 0x34, kBusWriteIoByte);
    bus->writeRegister(h, 0x3F9, 0x12, kBusWriteIoByte);
    EXPECT_EQ(0x1234u, tSimulatedUart::divisor());
    // With bit 7 clear, 0x3F8 is the transmit register again. The count of 1 below also shows that
    // the divisor bytes were not taken as sent data.
    bus->writeRegister(h, 0x3FB, 0x03, kBusWriteIoByte);
    bus->writeRegister(h, 0x3F8, 'x', kBusWriteIoByte);
    EXPECT_EQ(0x1234u, tSimulatedUart::divisor());
    EXPECT_EQ(1u, tSimulatedUart::transmittedCount());
    EXPECT_EQ(u32{'x'}, tSimulatedUart::transmitted(0));
    EXPECT_EQ(3u, tSimulatedUart::lineControl());

    // After a reset the line status has both transmit-empty bits set (0x20 and 0x40), and the
    // modem status reports CTS, DSR and carrier detect (0x10, 0x20 and 0x80).
    EXPECT_EQ(0x60u, bus->readRegister(h, 0x3FD, kBusReadIoByte));
    EXPECT_EQ(0xB0u, bus->readRegister(h, 0x3FE, kBusReadIoByte));
    tSimulatedUart::setLineStatus(0x01);
    tSimulatedUart::setModemStatus(0x30);
    EXPECT_EQ(0x01u, bus->readRegister(h, 0x3FD, kBusReadIoByte));
    EXPECT_EQ(0x30u, bus->readRegister(h, 0x3FE, kBusReadIoByte));

    // While a byte shifts out the transmit-empty bits stay clear for the chosen reads.
    tSimulatedUart::setLineStatus(0x60);
    // Must be set before the write that makes the transmitter busy: two reads give 0x00, the third
    // 0x60.
    tSimulatedUart::setTransmitterBusyReads(2);
    bus->writeRegister(h, 0x3F8, 'y', kBusWriteIoByte);
    EXPECT_EQ(0x00u, bus->readRegister(h, 0x3FD, kBusReadIoByte));
    EXPECT_EQ(0x00u, bus->readRegister(h, 0x3FD, kBusReadIoByte));
    EXPECT_EQ(0x60u, bus->readRegister(h, 0x3FD, kBusReadIoByte));

    busDeleteBusObject(bus);  // releases the handle it still holds
    EXPECT_EQ(0u, tSimulatedUart::openHandles());
}

TEST_F(SimulatedBus, RefusedHandlesAndExhaustedMemoryGiveNoAccess)
{
    // Refusal concerns handles only; the bus object can still be made, and 0 is the handle that
    // means none.
    tSimulatedUart::refuseHandles(true);
    iBus* bus = busNewBusObject(kBusKindSystem);
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(0u, bus->acquireHandle(0, 0, 0, 0));
    busDeleteBusObject(bus);

    // Counted after the first bus is gone, so that an equal count later shows the failed creation
    // kept no block.
    const u64 live = tMemFaultInjection::liveBlocks();
    tMemFaultInjection::failNth(1);
    EXPECT_EQ(nullptr, busNewBusObject(kBusKindSystem));
    tMemFaultInjection::reset();
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

}  // namespace
