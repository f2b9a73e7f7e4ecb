#include <talvenp/tFileTraceDestination.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "trace/traceDestinationInstances.h"
#include "utility/textInternal.h"

#include <qzpal/path.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace nTALVEN100 {

namespace {

const char kDefaultPath[] = "C:/DebugTrace.out";

std::atomic<tFileTraceDestination*> gInstance{nullptr};

// Copies a path into a field of kMaxPathLength characters and a terminator,
// cutting what does not fit.
void copyPath(char* field, const char* path) noexcept
{
    unsigned int i = 0;
    for (; i < tFileTraceDestination::kMaxPathLength && path[i] != '\0'; ++i) field[i] = path[i];
    field[i] = '\0';
}

// A path that is empty or holds white space is written in double quotes, so
// that the tokenizer reads it back as one token.
bool needsQuotes(const char* path) noexcept
{
    if (*path == '\0') return true;
    for (; *path != '\0'; ++path)
        if (isWhiteSpace(*path)) return true;
    return false;
}

}  // namespace

void tTraceDestinationInstances::releaseFile() noexcept { release(gInstance); }

int tTraceDestinationInstances::fileDescriptorOf(const iTraceDestination* destination) noexcept
{
    const tFileTraceDestination* file = gInstance.load(std::memory_order_acquire);
    return file != nullptr && file == destination && file->_stream != nullptr ? fileno(file->_stream) : -1;
}

namespace {
TALVEN_INIT(TALVEN_INIT_PRIORITY_DESTINATIONS) tInstanceReaper<&tTraceDestinationInstances::releaseFile> gReaper;
}

tFileTraceDestination* tFileTraceDestination::getInstance() noexcept
{
    return tTraceDestinationInstances::obtain(gInstance);
}

tFileTraceDestination::tFileTraceDestination() noexcept
{
    copyPath(_currentPath, kDefaultPath);
    copyPath(_configuredPath, kDefaultPath);
    _description[0] = '\0';
}

tFileTraceDestination::~tFileTraceDestination() { close(); }

iTraceDestination& tFileTraceDestination::put(const char* text, unsigned int count) noexcept
{
    if (_stream == nullptr) return *this;
    if (text != nullptr) {
        for (unsigned int i = 0; i < count; ++i) {
            if (text[i] == '\n') std::fputc('\r', _stream);
            std::fputc(static_cast<unsigned char>(text[i]), _stream);
        }
    }
    std::fflush(_stream);
    return *this;
}

iTraceDestination& tFileTraceDestination::put(const char* text) noexcept
{
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    iTraceDestination& self = *this;
    return self.put(text, static_cast<unsigned int>(length));
}

void tFileTraceDestination::configure(int count, char** tokens) noexcept
{
    _overwriteRequested = 0;
    if (tokens == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const char* token = tokens[i];
        if (token == nullptr) continue;
        if (std::strcmp(token, "overwrite") == 0)
            _overwriteRequested = 1;
        else if (std::strcmp(token, "append") == 0)
            _overwriteRequested = 0;
        else
            copyPath(_configuredPath, token);
    }
}

char* tFileTraceDestination::inquire(char* buffer, unsigned int size, unsigned int* length) noexcept
{
    tOptionTextWriter writer(buffer, size);
    writer.put(" --destination file ");
    const bool quoted = needsQuotes(_currentPath);
    if (quoted) writer.put("\"");
    writer.put(_currentPath);
    if (quoted) writer.put("\"");
    return writer.finish(length);
}

unsigned long tFileTraceDestination::open() noexcept
{
    // A second open without close would lose the stream of the first.
    close();
    _overwriteOnOpen = _overwriteRequested;
    copyPath(_currentPath, _configuredPath);

    char hostPath[kPalMaxPath];
    if (palMapPath(_currentPath, hostPath, sizeof hostPath)) {
        if (_overwriteOnOpen != 0) std::remove(hostPath);  // a missing file is no error
        _stream = std::fopen(hostPath, "a+");
        if (_stream != nullptr) return 1;
    }
    copyPath(_configuredPath, kDefaultPath);
    return 0;
}

void tFileTraceDestination::close() noexcept
{
    if (_stream == nullptr) return;
    std::fclose(_stream);
    _stream = nullptr;
}

const char* tFileTraceDestination::getDescription() const noexcept
{
    static_assert(sizeof "File = " - 1 + kMaxPathLength < sizeof _description);
    std::strcpy(_description, "File = ");
    std::strcat(_description, _configuredPath);
    return _description;
}

}  // namespace nTALVEN100
