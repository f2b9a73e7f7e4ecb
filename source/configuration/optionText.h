#pragma once
#include <qzpal/types.h>

namespace nTALVEN100 {

// Writes option text by the convention of inquire: each piece is copied only
// while room remains (the last byte stays for the terminator), the full length
// is counted whether or not it fit, and finish() terminates the text and reports
// the full length plus one.
class tOptionTextWriter {
public:
    tOptionTextWriter(char* buffer, unsigned int size) noexcept : _buffer(buffer), _size(buffer != nullptr ? size : 0)
    {}

    void put(const char* piece) noexcept
    {
        if (piece == nullptr) return;
        for (; *piece != '\0'; ++piece) {
            if (_size != 0 && _written < _size - 1) _buffer[_written++] = *piece;
            ++_total;
        }
    }
    void put(bool on) noexcept { put(on ? " on" : " off"); }
    void putDecimal(u64 value) noexcept
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char text[24];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = '\0';
        put(text);
    }

    // Where the next character goes, and how many bytes are left for another
    // writer that follows the same convention (such as a trace destination).
    char* cursor() const noexcept { return _buffer != nullptr ? _buffer + _written : nullptr; }
    unsigned int remaining() const noexcept { return _size > _written ? _size - _written : 0; }
    // Takes over what such a writer did: fullLength is its length out-parameter
    // (its text's length plus one), end the position after what it copied.
    void account(unsigned int fullLength, const char* end) noexcept
    {
        if (fullLength > 0) _total += fullLength - 1;
        if (_buffer != nullptr && end != nullptr && end >= _buffer && end < _buffer + _size)
            _written = static_cast<unsigned int>(end - _buffer);
    }

    // Terminates the text and returns the position after the copied text.
    char* finish(unsigned int* length) noexcept
    {
        if (_size > 0) {
            _buffer[_written] = '\0';
            _buffer[_size - 1] = '\0';
        }
        if (length != nullptr) *length = _total + 1;
        return cursor();
    }

    unsigned int totalLength() const noexcept { return _total; }

private:
    char* _buffer;
    unsigned int _size;
    unsigned int _written = 0;
    unsigned int _total = 0;
};

}  // namespace nTALVEN100
