/*
 * Collects what the trace engine writes and brings the engine, which the tests of a process share,
 * back to a known state. Each put adds one chunk, and the joined text and the lines are built from
 * the chunks at each call. The debug capture and the reset both swap the platform layer's output
 * sink and put the earlier one back. The engine is handed its destination by reference, so a
 * fixture resets it before the capture goes.
 */
#include "traceCapture.h"

#include <qzpal/debug.h>
#include <talvenp/tPALTraceDestination.h>

#include <algorithm>
#include <cstring>

using namespace nTALVEN100;

namespace talvenpTest {

const char* const kTraceDefaults =
    "--on --compname on --compver off --linenumber on --filename on --filepath off --threadid off "
    "--timestamp off --timedelta off --verbosity off --indent on --truncation on --prefixwidth 50 "
    "--filter \"verbosity>=100\" --mutex off";

iTraceDestination& tTraceCapture::put(const char* text, unsigned int count)
{
    chunks.emplace_back(text, count);
    return *this;
}

iTraceDestination& tTraceCapture::put(const char* text)
{
    chunks.emplace_back(text);
    return *this;
}

void tTraceCapture::configure(int count, char** tokens) { configured.emplace_back(tokens, tokens + count); }

// The reported length counts the terminating null and does not depend on the buffer, so a first
// call with a null buffer gives the size for a second. The default text of 22 characters reports
// 23; a buffer of 10 takes 9 of them and a null, and the result points at that null.
char* tTraceCapture::inquire(char* buffer, unsigned int size, unsigned int* length)
{
    std::size_t copied = 0;
    if (buffer != nullptr && size > 0) {
        copied = std::min<std::size_t>(optionText.size(), size - 1);
        std::memcpy(buffer, optionText.data(), copied);
        buffer[copied] = '\0';
        buffer[size - 1] = '\0';
    }
    if (length != nullptr) *length = static_cast<unsigned int>(optionText.size() + 1);
    return buffer != nullptr ? buffer + copied : nullptr;
}

unsigned long tTraceCapture::open()
{
    ++opens;
    return openResult;
}

void tTraceCapture::close() { ++closes; }

std::string tTraceCapture::text() const
{
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
}

std::vector<std::string> tTraceCapture::lines() const
{
    std::vector<std::string> result;
    const std::string all = text();
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(all.substr(start, nl - start));
    // Text after the last newline counts as a line too: "a\nb" gives a and b, "a\n" gives only a.
    if (start < all.size()) result.push_back(all.substr(start));
    return result;
}

namespace {

void appendToString(void* context, const char* text, std::size_t length)
{
    static_cast<std::string*>(context)->append(text, length);
}

void discard(void*, const char*, std::size_t) {}

}  // namespace

tDebugOutputCapture::tDebugOutputCapture()
{
    // The layer gives back the previous sink but not its context; tests only
    // stack captures over the default sink, which takes no context.
    _previousContext = nullptr;
    _previousSink = palSetDebugOutputSink(&appendToString, &text);
}

tDebugOutputCapture::~tDebugOutputCapture() { palSetDebugOutputSink(_previousSink, _previousContext); }

std::string uncalibrated(std::string inquire)
{
    const std::string option = " --calibrate";
    const std::size_t at = inquire.rfind(option);
    if (at != std::string::npos) inquire.replace(at, std::string::npos, option + " 0 0 0");
    return inquire;
}

void resetTraceEngine(iTraceDestination* into)
{
    tTrace& t = tTrace::getInstance();
    const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
    t.enable();
    // Ends a half-written line while the earlier destination is still in place, so that its text
    // does not run into the next test's first line.
    if (!tTraceTestAccess::pending(t).empty()) t.endl();
    t.setDestination(tPALTraceDestination::getInstance());
    t.configure(kTraceDefaults);
    tTraceTestAccess::closeMutex(t);
    // Blocks left open are closed with tracing off, one exit prefix at a time, until the nesting
    // level is 0.
    t.disable();
    while (t.getNestingLevel() > 0) t.putPrefix("", tSSVersion(), 0, "", 0, tTrace::kTraceBlockExit).endl();
    for (int i = 0; i < 3; ++i) tTraceTestAccess::overhead(t)[i] = 0;
    t.enable();
    if (into != nullptr) t.setDestination(*into);
    palSetDebugOutputSink(previous, nullptr);
}

void tTraceTest::SetUp()
{
    resetTraceEngine(&capture);
    capture.chunks.clear();
    capture.configured.clear();
    capture.opens = capture.closes = 0;
}

void tTraceTest::TearDown() { resetTraceEngine(); }

}  // namespace talvenpTest
