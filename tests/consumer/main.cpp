#include <talvenp/talvenp.h>

#include <cstdio>
#include <cstring>

int main()
{
    char text[68];
    nTALVEN100::xitoa(text, static_cast<u32>(255), 16);
    if (std::strcmp(text, "0xFF") != 0) return 1;
    std::printf("consumer: talvenp found and working (%s)\n", text);
    return 0;
}
