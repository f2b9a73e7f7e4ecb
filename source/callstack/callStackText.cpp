/*
 * Renders call stacks as text, one line per frame, into a caller's buffer. Addresses are first
 * matched to modules, either those live in this process or those decoded from the identity a
 * status carries, and each frame is then symbolised through its module. One heap block per
 * rendering holds the working data, and a frame without a module or without that block shows its
 * bare address. The returned lengths count the characters written, without the terminator.
 */
#include <qzpal/memory.h>
#include <talvenp/callStack.h>
#include <talvenp/tStatus2.h>

#include "callstack/moduleIdentity.h"
#include "callstack/symbolise.h"
#include "status/tStatus2Implementation.h"

#include <cstdio>
#include <cstring>

namespace nTALVEN100 {

namespace {

using nCallStack::tFrameModules;
using nCallStack::tModule;

// Appends to a caller's buffer, cutting off what does not fit; the text stays
// terminated. Counts what it wrote.
class tFrameText {
public:
    tFrameText(char* buffer, u32 size) noexcept : _buffer(buffer), _size(size)
    {
        if (_size != 0) _buffer[0] = '\0';
    }
    // One byte stays reserved for the terminator, so a buffer of 8 takes 7 characters. Once it is
    // full, later calls add nothing and the length stops growing, so the length does not tell how
    // much was cut off.
    void put(const char* text) noexcept
    {
        while (*text != '\0' && _length + 1 < _size) _buffer[_length++] = *text++;
        if (_size != 0) _buffer[_length] = '\0';
    }
    u32 length() const noexcept { return _length; }

private:
    char* _buffer;
    u32 _size;
    u32 _length = 0;
};

// What rendering needs besides the caller's buffer: the modules of up to ten
// frames, the identity a status read from a stream carries, and the text and
// symbol of one frame. Some KiB, taken from the heap once per rendering rather
// than from the caller's stack, which may be a small thread's.
struct tScratch {
    tFrameModules modules;
    std::uint8_t identity[nCallStack::kMaxIdentityBytes];
    char line[1400];
    nCallStack::tSymbol symbol;
};

// Owns the scratch of one rendering; without memory there is none, and the
// frames show their addresses only.
class tScratchBlock {
public:
    // No constructor runs on this memory, so each member of the scratch must be filled before it
    // is read.
    tScratchBlock() noexcept
        : _scratch(static_cast<tScratch*>(_memNewUsingCRT(sizeof(tScratch), kMemFlagsDefault, nullptr)))
    {}
    ~tScratchBlock() { _memDelete(_scratch); }
    // A copy would release the same block a second time.
    tScratchBlock(const tScratchBlock&) = delete;
    tScratchBlock& operator=(const tScratchBlock&) = delete;
    tScratch* get() const noexcept { return _scratch; }

private:
    tScratch* _scratch;
};

void putFrame(tFrameText& text, tScratch* scratch, u32 index, u64 address, const tModule* module, u64 offset,
              bool interrupted, const char* searchPath) noexcept
{
    if (module == nullptr || scratch == nullptr) {
        char line[48];
        std::snprintf(line, sizeof line, "#%u 0x%llX", index, static_cast<unsigned long long>(address));
        text.put(line);
        text.put("\n");
        return;
    }
    char* const line = scratch->line;
    constexpr std::size_t kLine = sizeof scratch->line;
    // The position after this part is kept so that the function and then the source line can be
    // appended behind it.
    int at = std::snprintf(line, kLine, "#%u 0x%llX %s+0x%llX", index, static_cast<unsigned long long>(address),
                           nCallStack::moduleName(module->path), static_cast<unsigned long long>(offset));
    nCallStack::tSymbol& symbol = scratch->symbol;
    const u32 found = nCallStack::symbolise(*module, offset, !interrupted, searchPath, symbol);
    // The two bits are tested separately because a symbol may have a function but no line; a field
    // is read only when its bit is set.
    if ((found & nCallStack::kSymbolFunction) != 0)
        at += std::snprintf(line + at, kLine - static_cast<std::size_t>(at), " %s", symbol.function);
    if ((found & nCallStack::kSymbolLine) != 0)
        std::snprintf(line + at, kLine - static_cast<std::size_t>(at), " (%s:%u)", symbol.file, symbol.line);
    text.put(line);
    text.put("\n");
}

// Frames from index on, of addresses whose modules are known (or not).
void putFrames(tFrameText& text, tScratch* scratch, u32 firstIndex, const u64* addresses, const tFrameModules* modules,
               u32 count, bool firstIsInterrupted, const char* searchPath) noexcept
{
    // A zero address ends the stack. The index i counts within this batch, as the module tables
    // do, while the printed number adds firstIndex.
    for (u32 i = 0; i < count && addresses[i] != 0; ++i) {
        const bool known = modules != nullptr && modules->moduleOf[i] != nCallStack::kNoModule;
        // Only frame 0 of the whole stack can be the interrupted one, not the first frame of each
        // later batch.
        putFrame(text, scratch, firstIndex + i, addresses[i], known ? &modules->modules[modules->moduleOf[i]] : nullptr,
                 known ? modules->offset[i] : 0, firstIsInterrupted && firstIndex + i == 0, searchPath);
    }
}

u32 renderAddresses(tFrameText& text, tScratch* scratch, const u64* addresses, u32 count,
                    bool firstIsInterrupted) noexcept
{
    // The module tables hold kMaxFrames entries and are refilled for each batch. With batches of
    // ten, 23 addresses are handled as 10, 10 and 3.
    for (u32 done = 0; done < count; done += nCallStack::kMaxFrames) {
        const u32 now = count - done < nCallStack::kMaxFrames ? count - done : nCallStack::kMaxFrames;
        tFrameModules* modules = nullptr;
        if (scratch != nullptr) {
            modules = &scratch->modules;
            nCallStack::findLiveModules(addresses + done, now, *modules);
        }
        putFrames(text, scratch, done, addresses + done, modules, now, firstIsInterrupted, nullptr);
        // A zero inside this batch already ended its output; without this return the next batch
        // would print whatever follows the end of the stack.
        for (u32 i = 0; i < now; ++i)
            if (addresses[done + i] == 0) return text.length();
    }
    return text.length();
}

}  // namespace

u32 renderCallStackAddresses(const u64* addresses, u32 count, char* buffer, u32 size, bool firstIsInterrupted) noexcept
{
    tFrameText text(buffer, size);
    if (addresses == nullptr || buffer == nullptr) return 0;
    const tScratchBlock scratch;
    return renderAddresses(text, scratch.get(), addresses, count, firstIsInterrupted);
}

u32 renderCallStack(const tStatus2& status, char* buffer, u32 size, const char* searchPath) noexcept
{
    tFrameText text(buffer, size);
    const auto* record = static_cast<const tStatus2Implementation*>(status.getImplementation());
    if (record == nullptr || buffer == nullptr) return 0;
    u64 addresses[iStatus2Implementation::kCallStackDepth];
    record->getCallStack64(addresses);
    const tScratchBlock block;
    tScratch* const scratch = block.get();
    // A stack that was not read from a stream is matched against the modules of this process. One
    // that was read may come from another process, where the same addresses mean other code, so
    // only its carried identity is used below.
    if (!record->stackWasRead())
        return renderAddresses(text, scratch, addresses, iStatus2Implementation::kCallStackDepth, false);
    bool known = false;
    if (scratch != nullptr && record->stackHasStreamIdentity()) {
        const u32 length = nCallStack::copyIdentity(record, scratch->identity, sizeof scratch->identity);
        // A length of zero or above the array's size is refused before decoding, and the frames
        // then show addresses only.
        known = length != 0 && length <= sizeof scratch->identity &&
                nCallStack::decodeIdentity(scratch->identity, length, scratch->modules);
    }
    // All frames go out in one call here, so kCallStackDepth must not exceed the number of frames
    // the module tables hold.
    putFrames(text, scratch, 0, addresses, known ? &scratch->modules : nullptr, iStatus2Implementation::kCallStackDepth,
              false, searchPath);
    return text.length();
}

u32 renderModuleFrame(u32 index, u64 address, const char* modulePath, const unsigned char* buildId, u32 buildIdLength,
                      u64 offset, bool interrupted, const char* searchPath, char* buffer, u32 size) noexcept
{
    tFrameText text(buffer, size);
    if (buffer == nullptr) return 0;
    // Zeroed first, so an omitted path reads as an empty string and an omitted build ID has length
    // zero.
    tModule module{};
    if (modulePath != nullptr) {
        std::size_t i = 0;
        // A longer path is cut at kMaxModulePath characters, and the terminator then lands at that
        // index, so the array needs one byte more.
        for (; i < nCallStack::kMaxModulePath && modulePath[i] != '\0'; ++i) module.path[i] = modulePath[i];
        module.path[i] = '\0';
    }
    // A build ID that is too long is dropped whole rather than cut, which leaves its length at
    // zero.
    if (buildId != nullptr && buildIdLength <= nCallStack::kMaxBuildIdLength) {
        std::memcpy(module.buildId, buildId, buildIdLength);
        module.buildIdLength = buildIdLength;
    }
    const tScratchBlock scratch;
    putFrame(text, scratch.get(), index, address, &module, offset, interrupted, searchPath);
    return text.length();
}

bool callStackSymbolisationAvailable() noexcept { return nCallStack::symbolisationAvailable(); }

}  // namespace nTALVEN100
