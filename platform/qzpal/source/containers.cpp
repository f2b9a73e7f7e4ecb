#include <qzpal/containers.h>

namespace nContainerSupport {

namespace {

// One per thread and width, set back to the terminator on every call, since a
// caller may have written into it.
template <class C>
C* scratchOf() noexcept
{
    thread_local C scratch = C(0);
    scratch = C(0);
    return &scratch;
}

}  // namespace

char* emptyScratch(char) noexcept { return scratchOf<char>(); }
char16_t* emptyScratch(char16_t) noexcept { return scratchOf<char16_t>(); }
char32_t* emptyScratch(char32_t) noexcept { return scratchOf<char32_t>(); }
wchar_t* emptyScratch(wchar_t) noexcept { return scratchOf<wchar_t>(); }

}  // namespace nContainerSupport
