// The shortest text of a floating-point value that reads back to it.
#include <talvenp/tShortest.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100 {

tTrace& tTrace::put(tShortest value) noexcept
{
    if (!_writing()) return *this;
    char text[tShortest::kMaxText];
    const char* const end = shortestText(text, value);
    _putChars(text, static_cast<std::size_t>(end - text));
    return *this;
}

}  // namespace nTALVEN100
