// The option tokenizer and the number parser on arbitrary text: the count and
// the split agree, every token lies inside the text, nothing reads past its end.
#include "utility/textInternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* original = text.data();
    const u32 count = nTALVEN100::getTokenCount(original);
    (void)nTALVEN100::xatoi(original);

    std::vector<char> copy(text);
    std::vector<char*> tokens(count + 1, nullptr);
    nTALVEN100::tokenizeString(count, copy.data(), tokens.data());
    for (u32 i = 0; i < count; ++i) {
        char* t = tokens[i];
        if (t == nullptr || t < copy.data() || t > copy.data() + size) std::abort();
        (void)nTALVEN100::xatoi(t);
    }
    if (tokens[count] != nullptr) std::abort();
    return 0;
}
