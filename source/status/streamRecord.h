#pragma once
// A status or a description written at the top level of a stream is a record of
// several values: with the broker's writers it reaches the medium whole or not
// at all, so that a write that fails half-way (memory, a full disk) leaves no
// beginning of it in a file, where it would make every status appended after
// it unreadable. A writer of another kind gets the values one by one, and so
// does one whose class was compiled without run-time type information, which
// the cast cannot ask.
#include <qzorb/stream.h>

#include "utility/typeInformation.h"

#include <cstddef>

namespace nTALVEN100 {

class tStreamRecord {
public:
    explicit tStreamRecord(nQZORB100::iObjectWriter& writer) noexcept
        : _writer(hasTypeInformation(writer) ? dynamic_cast<nQZORB100::tObjectWriterBase*>(&writer) : nullptr),
          _start(_writer != nullptr ? _writer->beginRecord() : 0)
    {}
    tStreamRecord(const tStreamRecord&) = delete;
    tStreamRecord& operator=(const tStreamRecord&) = delete;

    // Ends the record: written when the status holds no error, dropped otherwise.
    void end(i32& status) noexcept
    {
        if (_writer != nullptr) _writer->endRecord(_start, status);
        _writer = nullptr;
    }

private:
    nQZORB100::tObjectWriterBase* _writer;
    std::size_t _start;
};

}  // namespace nTALVEN100
