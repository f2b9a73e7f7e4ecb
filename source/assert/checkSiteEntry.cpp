// The entry through which the check sites of <talvenp/contracts.h> reach their
// slow paths on x86-64 (see enterCheckSiteSlowPath in checkSite.h). It keeps
// every general register but rax and runs the refresh of a site's answer or
// the report of its violation as an ordinary function.
#include <talvenp/internal/checkSite.h>

#if TALVEN_CHECK_SITE_KEEPS_REGISTERS_

namespace nTALVEN100::internal {

// What the entry calls with the site's word (the record's address, the
// operation in its lowest bit), its category and its component.
extern "C" [[gnu::visibility("hidden"), gnu::used]] u64 talvenpCheckSiteSlowPathBody(const char* category,
                                                                                     const char* componentName,
                                                                                     u32 componentVersion,
                                                                                     std::uintptr_t word) noexcept
{
    const auto* call = reinterpret_cast<const tCheckSiteCall*>(word & ~std::uintptr_t{1});
    if ((word & kCheckSiteViolation) != 0) {
        violated(*call->facts, category, componentName, tSSVersion(componentVersion));
        return 0;
    }
    return refreshCheckSite(*call->site, *call->facts, category, componentName, tSSVersion(componentVersion));
}

}  // namespace nTALVEN100::internal

// The site stepped 128 bytes below its red zone and called: at the entry its
// own stack pointer lies 136 bytes above ours and the return address at ours,
// as the first rules say, so that an unwinder finds the site's function as it
// left it. The stack is aligned for the ordinary call whatever the site had it
// at (a function that calls nothing may run with it unaligned). The site's
// category, component name and version arrive in rdi, rsi and edx, where the
// body wants its first three arguments, and its word in rax.
asm(R"(
    .text
    .p2align 4
    .globl talvenp_checkSiteSlowPath
    .type talvenp_checkSiteSlowPath, @function
talvenp_checkSiteSlowPath:
    .cfi_startproc
    .cfi_def_cfa_offset 136
    .cfi_offset 16, -136
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbp, -144
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rcx
    pushq %rdx
    pushq %rsi
    pushq %rdi
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %r11
    andq $-16, %rsp
    movq %rax, %rcx
    call talvenpCheckSiteSlowPathBody
    leaq -64(%rbp), %rsp
    popq %r11
    popq %r10
    popq %r9
    popq %r8
    popq %rdi
    popq %rsi
    popq %rdx
    popq %rcx
    popq %rbp
    .cfi_def_cfa %rsp, 136
    .cfi_restore %rbp
    ret
    .cfi_endproc
    .size talvenp_checkSiteSlowPath, .-talvenp_checkSiteSlowPath
)");

#endif
