// Every installed header, and every site macro with each kind of value a site
// takes, compiled under the strict warnings that clients commonly turn on
// (tests/consumer/CMakeLists.txt with GCC, scripts/run consumer with Clang).
// The headers reach this file through a plain -I, as pkg-config gives them,
// not as system headers: a warning in them would stop a client's -Werror
// build. Compiled only; nothing here runs.
#define TALVEN_COMPONENT_NAME "strict"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)

#include <talvenp/talvenp.h>

#include <string>
#include <string_view>

namespace strictHeaders {

using namespace nTALVEN100;

class tValve : public iTraceable {
public:
    void putTo(tTrace& trace) const override;
};

void tValve::putTo(tTrace& trace) const { trace.put("valve"); }

template <class tValue>
tValue checked(tValue value)
{
    TALVEN_TRACE_LINE(100, "value ", value);
    TALVEN_CHECK("default", value == value);
    return value;
}

int everySite(i32& code, tStatus2& status, const char* category);
int everySite(i32& code, tStatus2& status, const char* category)
{
    const short s = 1;
    const unsigned short us = 2;
    const int i = 3;
    const unsigned int u = 4;
    const long l = 5;
    const unsigned long ul = 6;
    const long long ll = 7;
    const unsigned long long ull = 8;
    const std::string text("text");
    const std::string_view view("view");
    char buffer[4] = "abc";
    const float f = 0.5f;
    const double d = 0.25;
    TALVEN_TRACE_SCOPE(100, "everySite");
    TALVEN_TRACE_SCOPE_OF(100, "of", &buffer, &code);
    TALVEN_TRACE_SCOPE_OF(100, "with", nullptr, &status);
    TALVEN_TRACE_SCOPE_OF(100, "without", nullptr, nullptr);
    TALVEN_TRACE_LINE(100);
    TALVEN_TRACE_LINE(100, s, us, i, u, l, ul, ll, ull, i64{9}, u64{10}, i32{11}, u32{12});
    TALVEN_TRACE_LINE(100, text, view, buffer, "literal", tShortest{f}, tShortest{d}, f, d, 'c', true);
    TALVEN_TRACE_LINE(100, tValve{});
    TALVEN_TRACE_PREFIX(100).put(l, 16).put(u).put(text).endl();
    checked(s);
    checked(u);
    checked(ll);
    checked(ull);
    checked(text);
    checked(view);
    TALVEN_REQUIRE("default", i > 0);
    TALVEN_ENSURE("default", i > 0);
    TALVEN_CLASS_INVARIANT(category, i > 0);
    TALVEN_LOOP_INVARIANT("default", i > 0);
    TALVEN_CHECK("default", i > 0);
    TALVEN_EXCEPTION_CHECK("default", i > 0);
    return i;
}

}  // namespace strictHeaders
