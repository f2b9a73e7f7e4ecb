// The entries of the call-frame walker of x86-64, in assembly so that no frame
// of their own lies between the caller and what they hand over, and so that no
// compiler puts instrumentation (coverage counters, stack-depth tracing) into
// them: such code would write through the caller's frame pointer.
// endbr64 is a no-op unless indirect-branch tracking is enforced.
#if defined(__x86_64__) && defined(__linux__) && defined(QZPAL_ENABLE_FAST_UNWIND)

    .text

// Stores the registers every function preserves for its caller, rbp, rbx and
// r12 to r15, as tUnwindRegisters holds them, from `base` on.
.macro qzpal_store_preserved base
    movq %rbp, 16(\base)
    movq %rbx, 24(\base)
    movq %r12, 32(\base)
    movq %r13, 40(\base)
    movq %r14, 48(\base)
    movq %r15, 56(\base)
.endm

// palGetCallStack(unsigned, unsigned, unsigned long*): lays the caller's
// return address, stack pointer, rbp, rbx and r12 to r15 out as a
// tUnwindRegisters on the stack and passes it on to qzpalGetCallStackFrom as
// the fourth argument; the other arguments stay in their registers. 72 bytes
// keep the stack aligned for the call.
    .globl _Z15palGetCallStackjjPm
    .type _Z15palGetCallStackjjPm, @function
    .p2align 4
_Z15palGetCallStackjjPm:
    .cfi_startproc
    endbr64
    subq $72, %rsp
    .cfi_adjust_cfa_offset 72
    movq 72(%rsp), %rax
    movq %rax, 0(%rsp)
    leaq 80(%rsp), %rax
    movq %rax, 8(%rsp)
    qzpal_store_preserved %rsp
    movq %rsp, %rcx
    call qzpalGetCallStackFrom
    addq $72, %rsp
    .cfi_adjust_cfa_offset -72
    ret
    .cfi_endproc
    .size _Z15palGetCallStackjjPm, .-_Z15palGetCallStackjjPm

// qzpalUnwindCaptureCaller(tUnwindRegisters*): the caller's registers at the
// call. On entry the return address lies at the top of the stack; the
// caller's stack pointer is the one above it.
    .globl qzpalUnwindCaptureCaller
    .hidden qzpalUnwindCaptureCaller
    .type qzpalUnwindCaptureCaller, @function
    .p2align 4
qzpalUnwindCaptureCaller:
    .cfi_startproc
    endbr64
    movq (%rsp), %rax
    movq %rax, 0(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 8(%rdi)
    qzpal_store_preserved %rdi
    ret
    .cfi_endproc
    .size qzpalUnwindCaptureCaller, .-qzpalUnwindCaptureCaller

#endif

    .section .note.GNU-stack,"",@progbits
