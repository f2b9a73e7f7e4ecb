#pragma once
// A client buffer made the trace engine's destination for the time of a
// benchmark; the switching messages are kept out of the measurement and the
// output.
#include <talvenp/talvenp.h>

#include <cstddef>
#include <vector>

namespace talvenp_bench {

class tClientBuffer {
public:
    tClientBuffer() : _data(1 << 20), _ctf(_data.data(), _position, static_cast<long>(_data.size()))
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        nTALVEN100::tTrace::getInstance().setDestination(_ctf);
        palSetDebugOutputSink(previous, nullptr);
    }
    ~tClientBuffer()
    {
        const tDebugOutputSink previous = palSetDebugOutputSink(&discard, nullptr);
        nTALVEN100::tTrace::getInstance().setDestination(nTALVEN100::tPALTraceDestination::getInstance());
        palSetDebugOutputSink(previous, nullptr);
    }
    // Starts over before the buffer fills, so that every line is stored; the
    // margin is the room left for the lines written until the next call.
    void rewindWhenFull(long margin = 512)
    {
        if (_position > static_cast<long>(_data.size()) - margin) _position = 0;
    }
    const char* data() const { return _data.data(); }

private:
    static void discard(void*, const char*, std::size_t) {}

    std::vector<char> _data;
    long _position = 0;
    nTALVEN100::tCTFTraceDestination _ctf;
};

}  // namespace talvenp_bench
