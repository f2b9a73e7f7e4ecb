/*
 * Parses the fixed and augmentation fields of a CIE so that its initial instructions can be run
 * and its FDEs' pointers decoded. entryExtent bounds an entry, and readCie reads inside those
 * bounds through one tCfiReader, whose failure flag stays set once raised, so a single check can
 * cover several reads.
 */
#include "frameInfo.h"

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// The length does not count its own four bytes: a length of 20 puts body at entry + 4 and end at
// entry + 24.
bool entryExtent(const u8* entry, const u8*& body, const u8*& end) noexcept
{
    u32 length = 0;
    std::memcpy(&length, entry, sizeof length);
    if (length == 0 || length == 0xFFFFFFFFu) return false;
    body = entry + sizeof length;
    end = body + length;
    return true;
}

bool readCie(const u8* entry, const tFdeBases& bases, tCie& cie) noexcept
{
    const u8* body = nullptr;
    if (!entryExtent(entry, body, cie.end)) return false;
    tCfiReader reader(body, cie.end);
    if (reader.fixed<u32>() != 0) return false;  // a CIE's id
    const u8 version = reader.byte();
    if (version != 1 && version != 3 && version != 4) return false;
    const char* augmentation = reinterpret_cast<const char*>(reader.position());
    while (reader.byte() != 0 && !reader.failed()) {
    }
    if (version == 4) {
        // Address size and segment selector size.
        if (reader.byte() != sizeof(void*) || reader.byte() != 0) return false;
    }
    cie.codeAlignment = reader.uleb();
    cie.dataAlignment = reader.sleb();
    cie.returnAddressRegister = version == 1 ? reader.byte() : reader.uleb();
    // This must come before the letters are walked: a string without its terminating zero has
    // failed the reader by now, and the loop below has no bound of its own.
    if (reader.failed()) return false;

    const char* letter = augmentation;
    const u8* augmentationEnd = nullptr;
    if (*letter == 'z') {
        const u64 length = reader.uleb();
        if (reader.failed() || length > static_cast<u64>(cie.end - reader.position())) return false;
        augmentationEnd = reader.position() + length;
        cie.hasAugmentationData = true;
        ++letter;
    }
    for (; *letter != 0; ++letter) {
        switch (*letter) {
            case 'L':
                reader.byte();
                break;  // the LSDA's encoding: not needed to unwind
            case 'R':
                cie.fdeEncoding = reader.byte();
                break;
            case 'P': {  // the personality routine: skipped
                const u8 encoding = reader.byte();
                // Only the size of the field matters, as the value is dropped; the indirect bit is
                // cleared because encoded() refuses it.
                reader.encoded(static_cast<u8>(encoding & 0x7F), bases);
                break;
            }
            case 'S':
                cie.signalFrame = true;
                break;
            case 'B':
                break;  // branch-target marking, no data
            default:
                // An unknown letter may carry data of unknown size, so the fields after it could
                // not be located.
                return false;
        }
        if (reader.failed()) return false;
    }
    if (augmentationEnd != nullptr) {
        // The letters may use less than the declared length, and the rest is skipped, but never
        // more.
        if (augmentationEnd < reader.position()) return false;
        cie.instructions = augmentationEnd;
    } else {
        cie.instructions = reader.position();
    }
    return true;
}

}  // namespace qzpalUnwind

#endif
