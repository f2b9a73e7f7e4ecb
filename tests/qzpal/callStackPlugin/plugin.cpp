// A loadable object of one function, built in two variants whose call returns
// to the same offset in the object while their frames differ in size. When one
// variant is unloaded and the other loaded at the same place, a call-stack
// walker that kept what it learned about the first would read the second's
// frame wrongly.
//
//   unsigned pluginCall(unsigned (*probe)(void*), void* context): calls probe(context)
#if defined(__x86_64__)
#if CALL_STACK_PLUGIN_VARIANT == 1
#define PLUGIN_PROLOGUE "subq $24, %rsp\n.cfi_adjust_cfa_offset 24\n"
#define PLUGIN_EPILOGUE "addq $24, %rsp\n.cfi_adjust_cfa_offset -24\n"
#else
#define PLUGIN_PROLOGUE                                             \
    "pushq %rbx\n.cfi_adjust_cfa_offset 8\n.cfi_offset %rbx, -16\n" \
    "subq $64, %rsp\n.cfi_adjust_cfa_offset 64\n"
#define PLUGIN_EPILOGUE "addq $64, %rsp\n.cfi_adjust_cfa_offset -64\npopq %rbx\n.cfi_adjust_cfa_offset -8\n"
#endif

__asm__(
    ".text\n"
    ".globl pluginCall\n"
    ".type pluginCall, @function\n"
    ".p2align 6\n"
    "pluginCall:\n"
    ".cfi_startproc\n" PLUGIN_PROLOGUE
    ".p2align 5, 0x90\n"
    "movq %rdi, %rax\n"
    "movq %rsi, %rdi\n"
    "call *%rax\n"
    ".p2align 4, 0x90\n" PLUGIN_EPILOGUE
    "ret\n"
    ".cfi_endproc\n"
    ".size pluginCall, .-pluginCall\n"
    ".p2align 7, 0xCC\n");
#else
// Elsewhere the two variants are alike: they serve where only the object's
// code is needed.
extern "C" unsigned pluginCall(unsigned (*probe)(void*), void* context) { return probe(context); }
#endif
