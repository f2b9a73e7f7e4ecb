#pragma once
// The trace of a check test goes into a client buffer, as a client would keep it.
#include <gtest/gtest.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <string>
#include <vector>

namespace talvenpTest {

// The prefix of a line with the default fields and width: "[", the fields
// joined by "--", hyphens up to column 49, "] ".
inline std::string defaultPrefix(const std::string& component, unsigned int line, const std::string& file)
{
    std::string fields = "[" + component + "--" + std::to_string(line) + "--" + file;
    if (fields.size() > 49) fields.resize(49);
    return fields + std::string(49 - fields.size(), '-') + "] ";
}

// The engine writes into a buffer of the test's (a CTF destination) with its
// built-in configuration; the assertion configuration is saved and restored
// around each test.
class tClientBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nTALVEN100::tAssertConfiguration::getInstance().pushConfiguration();
        talvenpTest::resetTraceEngine(&destination);
        clear();
    }
    void TearDown() override
    {
        talvenpTest::resetTraceEngine();
        nTALVEN100::tAssertConfiguration::getInstance().popConfiguration();
    }

    std::string text() const { return std::string(buffer.data(), static_cast<std::size_t>(position)); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        const std::string all = text();
        std::size_t start = 0;
        for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            result.push_back(all.substr(start, nl - start));
        return result;
    }
    void clear()
    {
        position = 0;
        buffer.assign(buffer.size(), '\0');
    }

    nTALVEN100::tAssertConfiguration& assertions = nTALVEN100::tAssertConfiguration::getInstance();
    nTALVEN100::tTrace& trace = nTALVEN100::tTrace::getInstance();
    std::vector<char> buffer = std::vector<char>(1 << 16);
    long position = 0;
    nTALVEN100::tCTFTraceDestination destination{buffer.data(), position, static_cast<long>(buffer.size())};
};

}  // namespace talvenpTest
