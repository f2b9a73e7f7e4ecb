// A small component that shows what talvenp can do.
#include <talvenp/talvenp.h>

#include <cstdio>

int main()
{
    using namespace nTALVEN100;
    char number[68];
    xitoa(number, static_cast<u32>(255), 16);
    std::printf("talvenp demo: 255 in hexadecimal reads %s\n", number);
    return 0;
}
