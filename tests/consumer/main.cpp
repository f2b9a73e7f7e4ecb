// A client of the installed package, linked to the shared libraries as any
// program is: it uses every class and function that the installed headers
// declare at least once, so that a declaration the libraries do not export
// (a missing attribute, a template instantiation left hidden) fails to link
// here. Every reportable class is constructed, copied, cloned, written to a
// stream and read back (directly and as a nested object made by the broker's
// factory), rendered and destroyed. It needs nothing but the package: no test
// framework, and it prints "N passed, N failed" at its end.
#define TALVEN_COMPONENT_NAME "consumer"
// The component name defined just above is passed to setCode further down, where the origin check
// compares it with the literal "consumer". The two have to change together.
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)

#include <talvenp/talvenp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace nTALVEN100;
using nQZORB100::tClass;
using nQZORB100::tGUID;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;
using nQZORB100::tObject;

namespace {

// Both counters are shared by all sections and changed only in check; main turns a failed count
// other than zero into exit status 1.
int passed = 0;
int failed = 0;

// The line comes from the caller, so the message points at the expectation and not at this
// function. A failure is counted and printed but does not stop the run, so one run can report
// several of them.
void check(bool condition, const char* what, int line)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("consumer: FAILED at line %d: %s\n", line, what);
    }
}
// The macro is variadic because the preprocessor splits its arguments at commas outside
// parentheses, as in a template argument list or a braced initialiser. The extra parentheses join
// the pieces into one expression for check, and # turns the same tokens into the text that is
// printed.
#define EXPECT(...) check((__VA_ARGS__), #__VA_ARGS__, __LINE__)

// Functions that a test must not run (they end the process, stop in a
// debugger or need a real port) are still linked: their addresses go here.
using tAnyFunction = void (*)();
// Storing an address forces the linker to resolve the function without a call to it. The elements
// are volatile so that the compiler keeps the stores although nothing reads them.
volatile tAnyFunction linkedOnly[8];
// F is deduced, so a function of another signature fits too. The cast between function pointer
// types is allowed, but a call through the stored type would be undefined, so the slots are for
// keeping only. The index is not checked: it must be below 8, and 0 to 4 are taken.
template <class F>
void link(unsigned index, F function)
{
    linkedOnly[index] = reinterpret_cast<tAnyFunction>(function);
}

// Each UTF-16 unit is cut to one char, which is exact for ASCII only. That is enough here, where
// the result is printed or searched for ASCII text.
std::string narrow(const tWideString& text)
{
    std::string result;
    for (char16_t unit : text) result.push_back(static_cast<char>(unit));
    return result;
}

// The counterpart of narrow: it widens byte by byte up to the terminator and decodes nothing. Pass
// ASCII, since a negative char would be sign-extended into another code unit.
tWideString wide(const char* text)
{
    tWideString result;
    for (; *text != '\0'; ++text) result.push_back(static_cast<char16_t>(*text));
    return result;
}

// Debugger output, captured.
std::string debugOutput;
// Text is appended and not replaced, so a section that looks for its own output clears debugOutput
// first. The length is given, so the text need not end in a null character.
void captureDebugOutput(void*, const char* text, std::size_t length) { debugOutput.append(text, length); }

// ---------------------------------------------------------------------------
// A translator with all three extensions, a converter class registered by the
// client, a traceable object, a destination and a configurable of its own.

class tTranslator : public iReportableTranslator,
                    public iReportableTranslatorForEmptyContainers,
                    public iReportableTranslatorForI64,
                    public iReportableTranslatorTimeAbsolute {
public:
    // The first name is the class itself and the others are its three extension interfaces, the
    // same three that queryInterface answers for. iReportableTranslator is a base as well but is
    // not listed.
    TALVEN_CLASS_PATTERN(tTranslator, iReportableTranslatorForEmptyContainers, iReportableTranslatorForI64,
                         iReportableTranslatorTimeAbsolute)

    const tObject* queryInterface(const tClass& extension, tStatus2&) const noexcept override
    {
        // This variable only meets the signature of staticGetClass; its value is not looked at.
        i32 code = 0;
        // An extension is recognised by comparing class objects. A class other than these three
        // gets null, and the status is left alone, so a missing extension is an answer and not an
        // error.
        if (extension == iReportableTranslatorForEmptyContainers::staticGetClass(code) ||
            extension == iReportableTranslatorForI64::staticGetClass(code) ||
            extension == iReportableTranslatorTimeAbsolute::staticGetClass(code))
            return this;
        return nullptr;
    }
    tWideString translateF64(f64 value, tStatus2&) const noexcept override
    {
        // %g prints at most six significant digits, so even "-1.23457e-308" takes 13 characters
        // and 64 leave ample room. A value such as 0.5 comes out as "0.5".
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        return wide(text);
    }
    tWideString translateU32(u32 value, tStatus2&) const noexcept override { return number(value); }
    tWideString translateU64(const u64& value, tStatus2&) const noexcept override { return number(value); }
    tWideString translateWideString(const tWideString& value, tStatus2&) const noexcept override { return value; }
    tWideString translateI32(i32 value, tStatus2&) const noexcept override { return number(value); }
    tWideString getListSeparator(tStatus2&) const noexcept override { return wide(","); }
    // A line break item gets an empty label, so that no number is printed for it. Other usage
    // types show as their number, for example 2 as "2".
    tWideString getUsageTypeLabel(i32 usageType, tStatus2&) const noexcept override
    {
        return usageType == tStatus2Description::kUsageTypeNewline ? tWideString() : number(usageType);
    }
    tWideString getReportItemSeparator(tStatus2&) const noexcept override { return wide("\n"); }
    tWideString getValuePrefix(tStatus2&) const noexcept override { return wide(":"); }
    tWideString getRangeSeparator(tStatus2&) const noexcept override { return wide(".."); }
    // The prefix is left as it was built, so nothing is added after the ":" of getValuePrefix.
    void finishValuePrefix(tWideString&, tStatus2&) const noexcept override {}
    tWideString translateGUID(const tGUID& value, tStatus2&) const noexcept override
    {
        char text[tGUID::kTextSize];
        value.toString(text);
        return wide(text);
    }
    tWideString translatePropertyID(i32 propertyID, tStatus2&) const noexcept override
    {
        // The += works on a temporary and yields a reference to it; the return value is built from
        // that before the temporary ends. Property 12 becomes "p12".
        return wide("p") += number(propertyID);
    }
    tWideString translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2&) const noexcept override
    {
        // The inner += has to run first, hence the parentheses: property 5 with value 7 becomes
        // "5=" and then "5=7".
        return (number(propertyID) += wide("=")) += number(value);
    }
    // The text must not be empty: exerciseReportable also gets samples that hold no values, and it
    // expects a visible report from them.
    tWideString translateEmptyContainer(tStatus2&) const noexcept override { return wide("(none)"); }
    tWideString translateI64(const i64& value, tStatus2&) const noexcept override { return number(value); }
    tWideString translateTimeAbsolute(const tSSTimeAbsolute& value, tStatus2&) const noexcept override
    {
        // The first word alone is enough to make the report non-empty. Two times that differ in
        // another word look the same here, so don't use this text to tell times apart.
        return wide("t") += number(value.word[0]);
    }

private:
    // One template serves the 32-bit and 64-bit integers, signed and unsigned, through the
    // overloads of xitoa.
    template <class T>
    static tWideString number(T value)
    {
        // In base 10 a 64-bit value needs at most 20 characters, sign included, plus the
        // terminator, so it fits with room to spare.
        char text[68];
        xitoa(text, value, 10);
        return wide(text);
    }
};

// tStringProxyReportable is handed only the registered name of this class, as text, so the name in
// the registration below and the one in reportables() must match. String 100 has a text of its
// own; other IDs, such as the 3 and -4 used later, give "unknown".
class tMessages : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tMessages, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        return wide(stringID == 100 ? "pressure too low" : "unknown");
    }
};

// When a tValve is put to a trace, the trace hands itself to putTo, which writes the text back
// into it. tracing() then looks for "valve open" in the output.
class tValve : public iTraceable {
public:
    void putTo(tTrace& trace) const override { trace.put("valve open"); }
};

// Text sent here is gathered in one string, so a section can search what the trace wrote after the
// call. A trace refers to the collector while it is the destination, so another one must be set
// before the collector goes out of scope.
class tCollector : public iTraceDestination {
public:
    iTraceDestination& put(const char* text, unsigned int count) override
    {
        lines.append(text, count);
        return *this;
    }
    // Forwards to the counted form, so that lines is filled in one place only. strlen needs a
    // real, terminated text, so null is not allowed.
    iTraceDestination& put(const char* text) override { return put(text, static_cast<unsigned>(std::strlen(text))); }
    void configure(int, char**) override {}
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override
    {
        // The collector has no settings to report. A size of 0 leaves the buffer untouched, and
        // the length may be left out by passing null.
        if (size > 0) buffer[0] = '\0';
        if (length != nullptr) *length = 0;
        return buffer;
    }
    unsigned long open() override { return 1; }  // opened
    void close() override {}
    const char* getDescription() const override { return "collector"; }
    std::string lines;
};

// A configurable of the client's: the base keeps its texts for push and pop.
class tSettings : public tConfigurable {
public:
    using tConfigurable::configure;
    // Tokens are joined to what is already there: "a b" gives "ab", and a later "c" gives "abc".
    // The using-declaration above keeps the base's configure for a single text visible, which
    // these overrides would otherwise hide.
    void configure(int count, char** tokens) override
    {
        for (int i = 0; i < count; ++i) value += tokens[i];
    }
    void configure() override {}
    // The length reported is the space the whole text needs with its terminator, even when
    // snprintf had to cut it to fit the buffer. Both pointers may be null.
    void inquire(char* buffer, unsigned int size, unsigned int* length) override
    {
        if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", value.c_str());
        if (length != nullptr) *length = static_cast<unsigned>(value.size() + 1);
    }
    // There is one slot for the saved text, so each push must be followed by its pop before the
    // next push.
    void pushConfiguration() override { saved = _saveConfigurationText(); }
    void popConfiguration() override
    {
        // configure appends, so the old value has to go first. Without this line, going back from
        // "abc" to the saved "ab" would give "abcab".
        value.clear();
        _applyConfigurationText(saved);  // and frees it
        // The text has just been freed, so the pointer must not be kept.
        saved = nullptr;
    }
    std::string value;
    char* saved = nullptr;
};

}  // namespace

// The unnamed namespace is closed around the registrations, which stand at global scope. The
// quoted names are the texts that tClass::forName and tStringProxyReportable look up later; they
// do not follow from the C++ names, so a change here has to be made there too.
TALVEN_REGISTER_CLASS(tTranslator, "consumer::tTranslator")
TALVEN_REGISTER_CLASS(tMessages, "consumer::tMessages")

namespace {

// One translator renders the reports of both sections that make them. It can be const and shared
// because it holds no state.
const tTranslator translator;

// ---------------------------------------------------------------------------
// One reportable class, from construction to destruction.
template <class R>
void exerciseReportable(const R& sample, const char* className)
{
    // The class name is printed first because check reports only a line, and inside this template
    // that line is the same for each R. A failure belongs to the class named last.
    std::printf("consumer: %s\n", className);
    tStatus2 status;
    i32 code = 0;
    // The static class and the class found through the object must both carry the expected name.
    // This catches a derived class that lacks a getClass of its own and reports that of its base.
    EXPECT(std::strcmp(R::staticGetClass(code).getNameText(), className) == 0);
    EXPECT(std::strcmp(sample.getClass(code).getNameText(), className) == 0);
    // The static cast is asked for the class itself and must give back the same address. The
    // dynamic one is asked for a base interface, so only a non-null result is expected, as the
    // base part may lie at another address.
    EXPECT(R::___CPPKRLCast(&sample, &R::___classID) == &sample);
    EXPECT(sample.___CPPKRLDynamicCast(&iVariantReportable::___classID) != nullptr);

    // This object is made without a status and the next with one, so both constructors get linked.
    // The assignment then has to replace the default state completely, which the second
    // equivalence check shows.
    R defaulted;
    R withStatus(status);
    const R copy(sample);  // copy construction
    defaulted = sample;    // and assignment
    // isEquivalent is compared with 1 and not used as a truth value, so another non-zero result
    // would count as a failure too.
    EXPECT(copy.isEquivalent(sample, status) == 1);
    EXPECT(defaulted.isEquivalent(sample, status) == 1);

    // The clone belongs to this function and is destroyed near its end.
    nQZORB100::iCloneable* clone = sample.clone(code);
    EXPECT(clone != nullptr && code == 0);
    // typed is a view of the clone and not a second object, so it must not be used once the clone
    // has been deleted. checkedCast gives null for an object of another class, which is why the
    // pointer is tested before it is used.
    const R* typed = checkedCast<R>(static_cast<const tObject*>(clone), code);
    EXPECT(typed != nullptr && typed->isEquivalent(sample, status) == 1);

    // Written and read back by the class itself ...
    tMemoryObjectWriter writer;
    // code is not cleared between the steps: the calls take it along, and the expectation after
    // the read covers the write as well.
    sample.writeExternal(writer, code);
    R readBack;
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    readBack.readExternal(reader, code);
    // No bytes may remain after the read. A class that writes a field it does not read back could
    // still compare as equal, but it would leave something over here.
    EXPECT(code == 0 && readBack.isEquivalent(sample, status) == 1 && reader.getRemainingSize() == 0);
    // ... and as a nested object, made again by the broker's factory.
    tMemoryObjectWriter nestedWriter;
    // Unlike writeExternal, writeObject has to record which class the object is of: readObject
    // below is not told about R and still has to make the right one.
    nestedWriter.writeObject(&sample, code);
    tMemoryObjectReader nestedReader(nestedWriter.getData(), nestedWriter.getSize());
    tObject* made = nestedReader.readObject(code);
    const R* madeTyped = checkedCast<R>(static_cast<const tObject*>(made), code);
    EXPECT(code == 0 && madeTyped != nullptr && madeTyped->isEquivalent(sample, status) == 1);
    // The object made by readObject is owned by the caller. madeTyped points to the same object
    // and ends with it.
    deleteThroughClass(made, code);

    tWideString report;
    sample.generateReport(translator, report, status);
    // A warning would pass at this point, but the check further down wants the same status to have
    // code 0.
    EXPECT(status.isNotFatal());
    // A title and a line break may render as nothing with this translator.
    EXPECT(!report.empty() || std::strstr(className, "Title") != nullptr ||
           std::strstr(className, "WhiteSpace") != nullptr);
    std::printf("consumer:   report \"%s\"\n", narrow(report).c_str());

    // clone is a pointer to the iCloneable interface, while deleteThroughClass works on a tObject,
    // so the object is asked for its tObject part. The clone is kept until here because typed
    // refers to it.
    deleteThroughClass(&clone->___ORBGetTObject(), code);
    EXPECT(code == 0 && status.getCode() == 0);
    // A default one through the factory, destroyed through its class.
    R* fresh = newInstanceOf<R>(R::staticGetClass(code), code);
    EXPECT(fresh != nullptr);
    deleteThroughClass(fresh, code);
    EXPECT(code == 0);
}

// Every constructor and accessor of one instantiation of each template family,
// and the members of the class pattern that the instantiation exports.
template <class R>
void exercisePattern()
{
    i32 code = 0;
    R object;
    EXPECT(R::___CPPKRLCast(&object, &R::___classID) == &object);
    tObject* made = R::___classFactory(code);
    EXPECT(made != nullptr && checkedCast<R>(made, code) != nullptr);
    // The object came from this class's factory and goes back through the deleter of the same
    // class. The two are a pair, and this exercise calls them directly and not through the broker.
    R::___classDeleter(made, code);
    EXPECT(code == 0 && R::___myClassImplementation.isRegistered());
}

template <class T>
void exerciseIntrinsic(const T& first, const T& second)
{
    // The same status is handed to each constructor that takes one, and its code is looked at
    // once, at the end.
    tStatus2 status;
    tVector<T> values;
    values.push_back(first);
    values.push_back(second);
    // The six forms are no value, one value and a vector of two, each without and with a status.
    // Their order must agree with sizes below, which expects 0, 0, 1, 1, 2, 2 values.
    const tIntrinsicTypeReportable<T> forms[] = {
        tIntrinsicTypeReportable<T>(),       tIntrinsicTypeReportable<T>(status),
        tIntrinsicTypeReportable<T>(first),  tIntrinsicTypeReportable<T>(first, status),
        tIntrinsicTypeReportable<T>(values), tIntrinsicTypeReportable<T>(values, status)};
    const std::size_t sizes[] = {0, 0, 1, 1, 2, 2};
    for (std::size_t i = 0; i < 6; ++i) EXPECT(forms[i].getValues(status).size() == sizes[i]);
    // Form 5 was built from the vector, so index 1 must hold the second value. This shows that the
    // order is kept and not just the count.
    EXPECT(forms[5].getValues(status)[1] == second && status.getCode() == 0);
    exercisePattern<tIntrinsicTypeReportable<T>>();
}

template <class T>
void exerciseBounded(const T& lower, const T& upper)
{
    tStatus2 status;
    const tBoundedRangeReportable<T> forms[] = {tBoundedRangeReportable<T>(), tBoundedRangeReportable<T>(status),
                                                tBoundedRangeReportable<T>(lower, upper),
                                                tBoundedRangeReportable<T>(lower, upper, status)};
    // Form 2 was built without a status and form 3 with one, so each bound is checked on a
    // different constructor.
    EXPECT(forms[2].getLowerBound(status) == lower && forms[3].getUpperBound(status) == upper);
    // A range built without bounds has both of them value-initialised, which is 0 for the
    // arithmetic types used here.
    EXPECT(forms[0].getLowerBound(status) == T{} && forms[1].getUpperBound(status) == T{});
    exercisePattern<tBoundedRangeReportable<T>>();
}

void reportables()
{
    exerciseIntrinsic<i32>(-1, 2);
    exerciseIntrinsic<u32>(1u, 2u);
    // -5000000000 does not fit in 32 bits, so a path that cuts the value to 32 bits would fail the
    // comparison. The unsigned 64-bit calls use 5000000000 for the same purpose.
    exerciseIntrinsic<i64>(-5000000000, 5);
    exerciseIntrinsic<u64>(5000000000u, 6u);
    // 0.5 and -0.25 are exact in binary, so comparing them with == is reliable. Keep to such
    // values when changing them.
    exerciseIntrinsic<f64>(0.5, -0.25);
    exerciseIntrinsic<tWideString>(wide("a"), wide("b"));
    exerciseBounded<i32>(-1, 2);
    exerciseBounded<u32>(1u, 2u);
    exerciseBounded<i64>(-5000000000, 5);
    exerciseBounded<u64>(5u, 5000000000u);
    exerciseBounded<f64>(0.5, 1.5);
    exercisePattern<tEnumPropertyReportable>();
    exercisePattern<tPropertyIDReportable>();
    exercisePattern<tGUIDReportable>();
    exercisePattern<tSSTimeAbsoluteReportable>();
    exercisePattern<tStringProxyReportable>();
    exercisePattern<tTitleReportable>();
    exercisePattern<tWhiteSpaceReportable>();
    exercisePattern<tStatus2Description>();
    exercisePattern<tGUID>();

    tStatus2 status;
    // ints serves several classes below: as plain values, as property values, as property IDs and
    // as string IDs.
    tVector<i32> ints;
    ints.push_back(3);
    ints.push_back(-4);
    tVector<u32> uints;
    uints.push_back(7u);
    tVector<i64> longs;
    longs.push_back(-5000000000);
    tVector<u64> ulongs;
    ulongs.push_back(5000000000u);
    tVector<f64> doubles;
    doubles.push_back(2.5);
    tVector<tWideString> texts;
    texts.push_back(wide("one"));
    texts.push_back(wide("two"));
    // The samples pass a status in some calls and none in others, so both kinds of constructor are
    // used for real work and not only linked.
    exerciseReportable(tIntrinsicTypeReportable<i32>(ints, status), "nTALVEN100::tIntrinsicTypeReportable<i32>");
    exerciseReportable(tIntrinsicTypeReportable<u32>(uints), "nTALVEN100::tIntrinsicTypeReportable<u32>");
    exerciseReportable(tIntrinsicTypeReportable<i64>(longs, status), "nTALVEN100::tIntrinsicTypeReportable<i64>");
    exerciseReportable(tIntrinsicTypeReportable<u64>(ulongs), "nTALVEN100::tIntrinsicTypeReportable<u64>");
    exerciseReportable(tIntrinsicTypeReportable<f64>(2.5), "nTALVEN100::tIntrinsicTypeReportable<f64>");
    // The registered name spells the string type as _STL::wstring although the C++ type is
    // tWideString. The name is a fixed text to be matched and cannot be derived from the type.
    exerciseReportable(tIntrinsicTypeReportable<tWideString>(texts, status),
                       "nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>");
    exerciseReportable(tIntrinsicTypeReportable<tWideString>(wide("single"), status),
                       "nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>");
    // A status alone gives an object without values, so the write, read and report steps also run
    // on an empty list.
    exerciseReportable(tIntrinsicTypeReportable<i32>(status), "nTALVEN100::tIntrinsicTypeReportable<i32>");
    exerciseReportable(tIntrinsicTypeReportable<i32>(-1), "nTALVEN100::tIntrinsicTypeReportable<i32>");
    exerciseReportable(tIntrinsicTypeReportable<u64>(u64{9}, status), "nTALVEN100::tIntrinsicTypeReportable<u64>");

    exerciseReportable(tBoundedRangeReportable<i32>(-1, 1), "nTALVEN100::tBoundedRangeReportable<i32>");
    exerciseReportable(tBoundedRangeReportable<u32>(1u, 2u, status), "nTALVEN100::tBoundedRangeReportable<u32>");
    exerciseReportable(tBoundedRangeReportable<i64>(-5000000000, 5000000000),
                       "nTALVEN100::tBoundedRangeReportable<i64>");
    exerciseReportable(tBoundedRangeReportable<u64>(1u, 5000000000u, status),
                       "nTALVEN100::tBoundedRangeReportable<u64>");
    exerciseReportable(tBoundedRangeReportable<f64>(0.5, 1.5), "nTALVEN100::tBoundedRangeReportable<f64>");
    exerciseReportable(tBoundedRangeReportable<i32>(status), "nTALVEN100::tBoundedRangeReportable<i32>");

    exerciseReportable(tEnumPropertyReportable(12, 3, status), "nTALVEN100::tEnumPropertyReportable");
    exerciseReportable(tEnumPropertyReportable(12, ints, status), "nTALVEN100::tEnumPropertyReportable");
    exerciseReportable(tEnumPropertyReportable(status), "nTALVEN100::tEnumPropertyReportable");
    exerciseReportable(tPropertyIDReportable(12, status), "nTALVEN100::tPropertyIDReportable");
    exerciseReportable(tPropertyIDReportable(ints, status), "nTALVEN100::tPropertyIDReportable");
    exerciseReportable(tPropertyIDReportable(status), "nTALVEN100::tPropertyIDReportable");
    const tGUID guid(0x6F9619FFu, 0x8B86, 0xD011, {0x8A, 0x1B, 0x00, 0x0C, 0x29, 0x3D, 0x4E, 0x5F});
    tVector<tGUID> guids;
    guids.push_back(guid);
    exerciseReportable(tGUIDReportable(guid, status), "nTALVEN100::tGUIDReportable");
    exerciseReportable(tGUIDReportable(guids, status), "nTALVEN100::tGUIDReportable");
    exerciseReportable(tGUIDReportable(status), "nTALVEN100::tGUIDReportable");
    // The time is read once and kept, because the accessor check further down compares the stored
    // time with this same value.
    const tSSTimeAbsolute now = palGetTimeAbsolute();
    tVector<tSSTimeAbsolute> times;
    times.push_back(now);
    exerciseReportable(tSSTimeAbsoluteReportable(now, status), "nTALVEN100::tSSTimeAbsoluteReportable");
    exerciseReportable(tSSTimeAbsoluteReportable(times, status), "nTALVEN100::tSSTimeAbsoluteReportable");
    exerciseReportable(tSSTimeAbsoluteReportable(status), "nTALVEN100::tSSTimeAbsoluteReportable");
    const tString converter("consumer::tMessages");
    exerciseReportable(tStringProxyReportable(100, converter, status), "nTALVEN100::tStringProxyReportable");
    // The IDs 3 and -4 are not known to tMessages, so this sample goes through its "unknown"
    // branch, while the one before finds the text for 100.
    exerciseReportable(tStringProxyReportable(ints, converter, status), "nTALVEN100::tStringProxyReportable");
    exerciseReportable(tTitleReportable(status), "nTALVEN100::tTitleReportable");
    exerciseReportable(tTitleReportable(), "nTALVEN100::tTitleReportable");
    exerciseReportable(tWhiteSpaceReportable(status), "nTALVEN100::tWhiteSpaceReportable");
    exerciseReportable(tWhiteSpaceReportable(), "nTALVEN100::tWhiteSpaceReportable");
    // The constructors above shared this status, so a failure in any that was given it shows up
    // here.
    EXPECT(status.getCode() == 0);

    // The accessors of every class.
    EXPECT(tIntrinsicTypeReportable<i32>(ints, status).getValues(status).size() == 2);
    EXPECT(tBoundedRangeReportable<u32>(1u, 2u).getLowerBound(status) == 1u);
    EXPECT(tBoundedRangeReportable<u32>(1u, 2u).getUpperBound(status) == 2u);
    EXPECT(tEnumPropertyReportable(12, 3, status).getPropertyID(status) == 12);
    // The index is applied to the result of an accessor on a temporary object. That is sound
    // because the temporary lives until the end of the full expression, but a reference kept
    // beyond it would dangle.
    EXPECT(tEnumPropertyReportable(12, 3, status).getPropertyValues(status)[0] == 3);
    EXPECT(tPropertyIDReportable(12, status).getData(status)[0] == 12);
    EXPECT(tGUIDReportable(guid, status).getGUIDs(status)[0] == guid);
    EXPECT(tSSTimeAbsoluteReportable(now, status).getAbsoluteTimes(status)[0] == now);
    EXPECT(tStringProxyReportable(100, converter, status).getStringIDs(status)[0] == 100);
    EXPECT(tStringProxyReportable(100, converter, status).getLookupClassName(status) == converter);

    // The interfaces are abstract: the broker makes none of them.
    for (const char* name :
         {"nTALVEN100::iVariantReportable", "nTALVEN100::iStatus2Description",
          "nTALVEN100::iReportableTranslatorForEmptyContainers", "nTALVEN100::iReportableTranslatorForI64",
          "nTALVEN100::iReportableTranslatorTimeAbsolute", "nTALVEN100::iStringIDToWideStringConverter"}) {
        // code is fresh in each turn: newInstance is expected to leave kStatusAbstractClass in it,
        // and that would spoil the check for 0 on the next name.
        i32 code = 0;
        const tClass interfaceClass = tClass::forName(name, code);
        EXPECT(code == 0 && !interfaceClass.isNull());
        // The && matters: newInstance has to run before its code is read.
        EXPECT(interfaceClass.newInstance(code) == nullptr && code == kStatusAbstractClass);
    }
    i32 code = 0;
    EXPECT(iVariantReportable::___classFactory(code) == nullptr && code == kStatusAbstractClass);
    // The factory has left its refusal in code. Without this reset the next check would pass even
    // if the deleter reported nothing.
    code = 0;
    // The deleter of an abstract class refuses on account of the class, even when there is no
    // object to delete.
    iVariantReportable::___classDeleter(nullptr, code);
    EXPECT(code == kStatusAbstractClass);
    code = 0;
    EXPECT(iVariantReportable::___CPPKRLCast(static_cast<iVariantReportable*>(nullptr), &tObject::___classID) ==
           nullptr);
    EXPECT(checkedCast<tTitleReportable>(nullptr, code) == nullptr && code == kStatusWrongClass);
}

// ---------------------------------------------------------------------------
void descriptionsAndStatuses()
{
    std::printf("consumer: descriptions and statuses\n");
    // build collects the outcome of the editing calls alone. The status that is given an error
    // code later is a separate object, so build can be expected to stay at 0.
    tStatus2 build;
    tStatus2Description description(build);
    description.addHeader(1, build);
    description.addReportItem(2, tIntrinsicTypeReportable<u32>(1800u, build), build);
    description.addReportItem(3, tBoundedRangeReportable<u32>(100u, 1500u, build), build);
    description.addNewline(build);
    // Before this call the items are the header at 0, the u32 value at 1, the range at 2 and the
    // line break at 3. Inserting at 1 moves the last three up by one, so there are five items,
    // with usage type 2 at index 2 and the range at index 3.
    description.insertReportItemAtIndex(1, 4, tEnumPropertyReportable(5, 6, build), build);
    // Replacing keeps the number and order of the items; only the enum value changes, from 6 to 7.
    description.replaceReportItemAtIndex(1, 4, tEnumPropertyReportable(5, 7, build), build);
    EXPECT(description.getNumberOfReportItems(build) == 5);
    EXPECT(description.getUsageTypeAtIndex(2, build) == 2);
    tString className;
    description.getReportableClassNameAtIndex(3, className, build);
    EXPECT(className == "nTALVEN100::tBoundedRangeReportable<u32>");
    EXPECT(description.getReportablePtrAtIndex(2, build) != nullptr);
    // The functions return 1 for a hit and put the index of the item in found. Usage type 3
    // belongs to the range, whose index is 3 as well, so the two numbers are equal by coincidence.
    u32 found = 0;
    EXPECT(description.findMatchingUsageType(3, found, build) == 1 && found == 3);
    i32 code = 0;
    EXPECT(description.findMatchingReportable(tEnumPropertyReportable::staticGetClass(code), found, build) == 1 &&
           found == 1);
    // This overload takes the class name as text. The title it finds is the item that addHeader
    // put in.
    EXPECT(description.findMatchingReportable(tString("nTALVEN100::tTitleReportable"), found, build) == 1);
    EXPECT(description.getImplementation() != nullptr);
    tWideString report;
    description.generateReport(translator, report, build);
    // The ".." comes from getRangeSeparator of the translator and the bounds from translateU32, so
    // this one text shows that both were called and in the right order.
    EXPECT(narrow(report).find("100..1500") != std::string::npos);
    char text[256];
    description.toString(text, sizeof text);
    // Naming the class in the call switches off virtual dispatch, so the interface's own toString
    // runs. It writes an empty text over whatever the line before left in the buffer, which is
    // what the next check sees.
    static_cast<const iStatus2Description&>(description).iStatus2Description::toString(text, sizeof text);
    EXPECT(text[0] == '\0');

    nQZORB100::iCloneable* clone = description.clone(code);
    const tStatus2Description* cloned = checkedCast<tStatus2Description>(static_cast<const tObject*>(clone), code);
    // The null test comes first because both comparisons use the object. != is tried on its own,
    // as it is a separate operator that has to be linked too.
    EXPECT(cloned != nullptr && *cloned == description && !(*cloned != description));
    deleteThroughClass(&clone->___ORBGetTObject(), code);
    tMemoryObjectWriter writer;
    description.writeExternal(writer, code);
    tStatus2Description readBack;
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    readBack.readExternal(reader, code);
    EXPECT(code == 0 && readBack == description);

    // The status keeps its own clone, and its origin.
    tStatus2 status;
    EXPECT(status.getCode() == 0 && status.isNotFatal() && !status.isFatal() && !status.isWarning());
    // A positive code is a warning. The call below then puts a negative code in its place, and the
    // rest of the section works with that one.
    status.setCode(17, TALVEN_COMPONENT_NAME, __FILE__, __LINE__);
    EXPECT(status.isWarning());
    status.setCode(-4711, TALVEN_COMPONENT_NAME, __FILE__, __LINE__);
    EXPECT(status.setDescription(description) != 0);
    tStatus2 copy(status);
    tStatus2 assigned;
    assigned = status;
    // This status starts at 0, so merging has to take over the code of the other one.
    tStatus2 merged;
    merged.merge(status);
    EXPECT(copy.getCode() == -4711 && assigned.getCode() == -4711 && merged.getCode() == -4711);
    const iStatus2Implementation* origin = status.getImplementation();
    EXPECT(origin != nullptr && std::strcmp(origin->getComponentName(), "consumer") == 0);
    EXPECT(origin->getCode() == -4711 && origin->getLineNumber() > 0 && origin->getFileName() != nullptr);
    EXPECT(origin->getCallStack() != nullptr && origin->getDescription() != nullptr);
    // getCallStack64 is not told how long the array is, so the array must have the full depth of
    // kCallStackDepth entries.
    u64 stack[iStatus2Implementation::kCallStackDepth];
    origin->getCallStack64(stack);
    EXPECT(stack[0] != 0);
    char statusText[2048];
    status.toString(statusText, sizeof statusText);
    EXPECT(std::strstr(statusText, "Error Code = -4711") != nullptr);
    tMemoryObjectWriter statusWriter;
    status.writeExternal(statusWriter, code);
    tStatus2 statusBack;
    tMemoryObjectReader statusReader(statusWriter.getData(), statusWriter.getSize());
    statusBack.readExternal(statusReader, code);
    EXPECT(code == 0 && statusBack.getCode() == -4711 && statusBack.getImplementation() != nullptr);
    // The copy is cleared and not the status itself, which is still needed with its code for the
    // file below.
    copy.clearCode();
    EXPECT(copy.getCode() == 0 && copy.getImplementation() == nullptr);
    description.removeReportItemAtIndex(0, build);
    description.makeEmpty(build);
    // The code of build is looked at last, so it covers the editing calls since the start of the
    // section, the removals included.
    EXPECT(description.getNumberOfReportItems(build) == 0 && build.getCode() == 0);

    // A file stream of statuses.
    char path[] = "/tmp/talvenp-consumer-XXXXXX";
    // mkstemp writes the final name over the X characters, so path has to be a writable array. It
    // also creates and opens the file.
    const int descriptor = mkstemp(path);
    EXPECT(descriptor >= 0);
    // Only the name is needed from here on; the classes under test open the file themselves.
    close(descriptor);
    {
        // The second argument says whether to append. It is false here, so the file starts with
        // the status, and true for the appender further down.
        nQZORB100::tFileObjectWriter fileWriter(path, false, code);
        EXPECT(fileWriter.isOpen());
        status.writeExternal(fileWriter, code);
        fileWriter.close(code);
        nQZORB100::tFileObjectWriter appender;
        // The number is added by a second writer after the first was closed. Reading the status
        // and then 5 from one reader shows that appending kept what was there.
        appender.open(path, true, code);
        appender.writeU32(5u, code);
        appender.close(code);
        nQZORB100::tFileObjectReader fileReader(path, code);
        tStatus2 fromFile;
        fromFile.readExternal(fileReader, code);
        u32 five = 0;
        fileReader.readU32(five, code);
        EXPECT(code == 0 && fromFile.getCode() == -4711 && five == 5u);
        fileReader.close();
        nQZORB100::tFileObjectReader later;
        // A new reader starts at the beginning again, so there must be bytes left although the
        // first reader has taken both values.
        later.open(path, code);
        EXPECT(later.isOpen() && later.getRemainingSize() > 0);
    }
    // The block has ended, so the last reader, which was not closed by hand, has been destroyed
    // before the file is removed.
    std::remove(path);

    // The status-description heap and the allocators of descriptions.
    tStatus2Heap* heap = tStatus2Heap::getHeap(code);
    EXPECT(heap != nullptr && heap->getHeapSize() == tStatus2Heap::kLibraryHeapSize && heap->isConsistent());
    void* block = heap->allocateMemoryBlock(40, code);
    // The block is still held at this point, which is why used blocks can be expected. It is
    // released only after the counters have been read.
    EXPECT(block != nullptr && heap->getUsedBlocks() > 0 && heap->getAllocations() > 0);
    EXPECT(heap->getTotalBlocks() >= heap->getFreeBlocks() && heap->getBlockSize() == tStatus2Heap::kBlockSize);
    EXPECT(heap->getFreeRegions() > 0 && heap->getLargestFreeRegion() > 0 && heap->getFirstBlock() != nullptr);
    heap->releaseMemoryBlock(block, code);
    tStatus2Heap own(1024, &code);
    EXPECT(code == 0 && own.isConsistent());
    own.printHeap();  // prints nothing on this host
    void* object = tStatus2HeapObjectAllocator::allocate(16, code);
    tStatus2HeapObjectAllocator::release(object);
    // The operators are called as plain functions, so each gives 16 bytes of raw memory in which
    // no object is built. They are therefore freed with operator delete and not with a delete
    // expression, which would run a destructor.
    void* raw[] = {iStatus2Description::operator new(16), iStatus2Description::operator new(16, kMemFlagsDefault),
                   iStatus2Description::operator new(16, kMemFlagsDefault, &code)};
    for (void* r : raw) {
        EXPECT(r != nullptr);
        iStatus2Description::operator delete(r);
    }
    // The same three forms for arrays. Their memory must go back through operator delete[], which
    // is a separate function.
    void* rawArrays[] = {iStatus2Description::operator new[](16),
                         iStatus2Description::operator new[](16, kMemFlagsDefault),
                         iStatus2Description::operator new[](16, kMemFlagsDefault, &code)};
    for (void* r : rawArrays) {
        EXPECT(r != nullptr);
        iStatus2Description::operator delete[](r);
    }
    // Here the flags form is used in a real new expression, so the object is constructed, and the
    // plain delete below runs its destructor before the memory is freed.
    tStatus2Description* onHeap = new (kMemFlagsDefault, &code) tStatus2Description();
    delete onHeap;
    EXPECT(code == 0);
}

// ---------------------------------------------------------------------------
void tracing()
{
    std::printf("consumer: tracing\n");
    tTrace& trace = tTrace::getInstance();
    EXPECT(&trace == &tTrace::getInstance("trace"));
    // The settings are saved before they are changed and restored at the end, so this section
    // leaves the trace as it found it.
    trace.pushConfiguration();
    char buffer[8192];
    // The destination is built on this variable and moves it on as it writes. Its final value is
    // the number of characters in buffer.
    long position = 0;
    tStatus2 status;
    tCTFTraceDestination client(buffer, position, sizeof buffer, &status);
    // The previous destination may be null, and the end of the function allows for that.
    iTraceDestination* previous = trace.setDestination(client);
    EXPECT(trace.getDestination() == &client && std::strcmp(client.getDescription(), "CTF log file") == 0);
    client.configure(0, nullptr);
    char text[1024];
    unsigned int length = 0;
    client.inquire(text, sizeof text, &length);

    // Every switch, on and off and on again.
    trace.disable();
    EXPECT(trace.isEnabled() == 0);
    trace.enable();
    // In each pair the second call decides the state that remains, and the long check below
    // expects exactly those states. Swapping a pair means changing the check as well.
    trace.disableComponentName(), trace.enableComponentName();
    trace.enableComponentVersion(), trace.disableComponentVersion();
    trace.disableLineNumber(), trace.enableLineNumber();
    trace.disableFileName(), trace.enableFileName();
    trace.enableFilePath(), trace.disableFilePath();
    trace.enableTimeStamp(), trace.disableTimeStamp();
    trace.enableTimeDelta(), trace.disableTimeDelta();
    trace.enableVerbosity(), trace.disableVerbosity();
    trace.enableThreadId(), trace.disableThreadId();
    trace.disableIndenting(), trace.enableIndenting();
    trace.disableTruncation(), trace.enableTruncation();
    trace.enableMutex(), trace.disableMutex();
    trace.setMinPrefixWidth(30);
    EXPECT(trace.componentNameIsEnabled() && !trace.componentVersionIsEnabled() && trace.lineNumberIsEnabled() &&
           trace.fileNameIsEnabled() && !trace.filePathIsEnabled() && !trace.timeStampIsEnabled() &&
           !trace.timeDeltaIsEnabled() && !trace.verbosityIsEnabled() && !trace.threadIdIsEnabled() &&
           trace.indentingIsEnabled() && trace.truncationIsEnabled() && !trace.mutexIsEnabled() &&
           trace.getMinPrefixWidth() == 30 && trace.getNestingLevel() == 0);
    const u64 generation = tTrace::generation();
    // The counter must move when the trace is configured by text. Code that keeps settings at hand
    // can compare it to find out that they are out of date.
    trace.configure("--compver off");
    EXPECT(tTrace::generation() != generation);

    // Every put.
    std::string textCopy = "std::string_view";
    tString narrowText("tString");
    tWideString wideText = wide("tWideString");
    tMemBlockReferenceTemplate<char> block;
    i32 code = 0;
    // Four bytes hold "blk" and its terminator, which is also what the memcpy below copies.
    EXPECT(block.allocate(4, kMemFlagsDefault, &code));
    std::memcpy(block.getPointer(), "blk", 4);
    unsigned char bytes[] = {0xDE, 0xAD};
    char componentName[] = "consumer";
    char fileName[] = "main.cpp";
    // This prefix gets writable arrays and no level, while the next one gets literals and a level,
    // so both ways of calling it are compiled and linked.
    trace.putPrefix(componentName, tSSVersion(0x0120C007u), 1, fileName, 100).put("x").endl();
    // Each put returns the trace, so the whole chain forms one line. The order of its first part
    // is fixed by the text that is searched for below, so insert new calls after 8ULL.
    trace.putPrefix("consumer", tSSVersion(0x0120C007u), 2, "main.cpp", 100, tTrace::kTraceNormal)
        .put("text ")
        .put("count", 3)
        .put(narrowText)
        .put(std::string_view(textCopy))
        .put(wideText)
        .put(std::u16string_view(u"u16"))
        .put('c')
        .put(static_cast<signed char>('s'))
        .put(static_cast<unsigned char>('u'))
        .put(true)
        .put(static_cast<short>(-1))
        .put(static_cast<unsigned short>(2), 16)
        .put(-3)
        .put(4u, 2)
        .put(-5L)
        .put(6UL)
        .put(-7LL)
        .put(8ULL)
        .put(1.5f)
        .put(2.5)
        .put(3.5L)
        .put(static_cast<const void*>(buffer))
        .put(block)
        .put(tSSVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0))
        .put(static_cast<const tStatus2&>(status))
        .put(status)
        .put(tValve())
        .put(static_cast<const void*>(bytes), sizeof bytes, 1)
        .put(static_cast<void*>(bytes), sizeof bytes, 1)
        .putf(" %d", 42)
        .endl();
    trace.putPrefixPrototype().endl();
    {
        // The tracers must have names: an unnamed one would end at its semicolon and the nesting
        // level would be back at once. One takes a pointer to a plain code and the other a pointer
        // to a status.
        tBlockTracer scope("consumer", tSSVersion(0x0120C007u), 3, "main.cpp", 100, "scope", nullptr, &code, trace);
        tBlockTracer scoped("consumer", tSSVersion(0x0120C007u), 4, "main.cpp", 100, "scoped", &trace, &status, trace);
        EXPECT(trace.getNestingLevel() == 2);
        // The level asked from tBlockTracer stays 0 while the trace that was passed in counts 2,
        // so the two must not be taken for the same number.
        EXPECT(tBlockTracer::getNestingLevel() == 0);
    }
    // The macros.
    {
        TALVEN_TRACE_SCOPE(100, "macro scope");
        TALVEN_TRACE_SCOPE_OF(100, "macro scope of", &trace, &status);
        TALVEN_TRACE_LINE(100, "line ", 1, " ", 2u, " ", -3LL, " ", "end");
        TALVEN_TRACE_PREFIX(100).put("prefix ").put(255, 16).endl();
    }
    // The string is made from the buffer and the count, so it does not depend on a terminator. It
    // is a copy, and the checks that follow work on it.
    const std::string written(buffer, static_cast<std::size_t>(position));
    if (std::getenv("CONSUMER_SHOW_TRACE") != nullptr) std::printf("%s", written.c_str());
    // The expected text is the chain run together: put("count", 3) gives "cou", true gives
    // "true(1)", 2 in base 16 gives "0x2" and 4 in base 2 gives "2#100". Then -5, 6, -7 and 8 give
    // "-56-78". The floating-point values that follow are left out of the comparison.
    EXPECT(written.find("text coutStringstd::string_viewtWideStringu16csutrue(1)-10x2-32#100-56-78") !=
           std::string::npos);
    EXPECT(written.find("valve open") != std::string::npos);
    EXPECT(written.find("line 1 2 -3 end") != std::string::npos);
    EXPECT(written.find("prefix 0xFF") != std::string::npos);
    EXPECT(written.find("macro scope") != std::string::npos);

    // A destination of the client's, the debugger output and a file.
    tCollector collector;
    trace.setDestination(collector);
    TALVEN_TRACE_LINE(100, "collected");
    EXPECT(collector.lines.find("collected") != std::string::npos);
    tPALTraceDestination& pal = tPALTraceDestination::getInstance();
    // Earlier output is dropped, so the "pal" found below was written by the calls that follow. It
    // arrives through the sink that main installed.
    debugOutput.clear();
    trace.setDestination(pal);
    // Only the first three characters are taken, so "pal" goes out.
    pal.put("pal text", 3);
    pal.put("\n");
    pal.configure(0, nullptr);
    pal.inquire(text, sizeof text, &length);
    EXPECT(pal.open() != 0);
    pal.close();
    EXPECT(std::strcmp(pal.getDescription(), "PAL print to debugger") == 0 &&
           debugOutput.find("pal") != std::string::npos);
    tFileTraceDestination* file = tFileTraceDestination::getInstance();
    char tracePath[] = "/tmp/talvenp-consumer-trace.out";
    char overwrite[] = "overwrite";
    char* tokens[] = {tracePath, overwrite};
    // The path has to be set before the file becomes the trace's destination, since the lines that
    // follow are to go there.
    file->configure(2, tokens);
    trace.setDestination(*file);
    TALVEN_TRACE_LINE(100, "to the file");
    file->put("direct\n");
    // The count includes the line break: seven letters and one more character make 8.
    file->put("counted\n", 8);
    file->inquire(text, sizeof text, &length);
    EXPECT(std::strstr(file->getDescription(), "File = ") != nullptr);
    EXPECT(file->getLostLines() == 0);
    // The trace is pointed elsewhere before the file is closed, so that no trace line is sent to a
    // closed destination.
    trace.setDestination(pal);
    file->close();
    EXPECT(file->open() != 0);
    file->close();
    std::remove(tracePath);
    // The serial port, on the simulated UART.
    palSelectBusBackend(kBusBackendSimulated);
    tSimulatedUart::reset();
    tSerialTraceDestination* serial = tSerialTraceDestination::getInstance();
    // This rate is replaced by the 115200 of the configure call below. The usual UART clock gives
    // a divisor of 12 for 9600 baud and of 1 for 115200, so the divisor of 1 checked later shows
    // that the second setting counts.
    serial->setDivisor("9600");
    char baud[] = "115200";
    char* serialTokens[] = {baud};
    serial->configure(1, serialTokens);
    EXPECT(serial->open() != 0);
    serial->setupSerialPort(1, tSerialTraceDestination::kLineControl8N1);
    serial->put("serial\n");
    serial->put("ab", 2);
    serial->inquire(text, sizeof text, &length);
    EXPECT(std::strstr(serial->getDescription(), "115200") != nullptr);
    serial->close();
    EXPECT(tSimulatedUart::transmittedCount() > 0 && tSimulatedUart::accessCount() > 0);
    // The value 3 in the line control register of a UART means eight data bits, no parity and one
    // stop bit, which is what kLineControl8N1 asked for.
    EXPECT(tSimulatedUart::divisor() == 1 && tSimulatedUart::lineControl() == 3 && !tSimulatedUart::recordFailed());
    tSimulatedUart::setLineStatus(tSimulatedUart::kDefaultLineStatus);
    tSimulatedUart::setModemStatus(tSimulatedUart::kDefaultModemStatus);
    tSimulatedUart::setTransmitterBusyReads(0);
    tSimulatedUart::refuseHandles(false);
    EXPECT(tSimulatedUart::access(0) == tSimulatedUart::access(0) && tSimulatedUart::transmitted(0) != 0xFFFFu &&
           tSimulatedUart::openHandles() == 0);

    trace.inquire(text, sizeof text, &length);
    EXPECT(length > 0 && std::strstr(text, "--prefixwidth") != nullptr);
    // configure takes an array of char pointers, to which literals do not convert, so the words
    // are writable arrays.
    char optionWord[] = "--linenumber";
    char optionValue[] = "on";
    char* optionTokens[] = {optionWord, optionValue};
    trace.configure(2, optionTokens);
    trace.configure();
    trace.calibrate();
    // client and collector are local to this function, so the trace must have another destination
    // before it returns. If there was none before, pal is used, which is not a local object.
    trace.setDestination(previous != nullptr ? *previous : pal);
    trace.popConfiguration();
}

// ---------------------------------------------------------------------------
void checksAndConfiguration()
{
    std::printf("consumer: checks and configuration\n");
    tAssertConfiguration& configuration = tAssertConfiguration::getInstance();
    EXPECT(&configuration == &tAssertConfiguration::getInstance(const_cast<char*>("assert")));
    // Paired with the pop further down, so the settings made here do not reach other sections.
    configuration.pushConfiguration();
    const char* category = "consumerCategory";
    configuration.configure("--category consumerCategory --break off");
    // As with the trace, the second call of each pair decides what remains. Terminate, break and
    // hang must end up off, because a check is violated on purpose below and the program has to go
    // on.
    configuration.enableTerminateOnViolation(category), configuration.disableTerminateOnViolation(category);
    configuration.enableBreakOnViolation(category), configuration.disableBreakOnViolation(category);
    configuration.enableHangOnBreak(category), configuration.disableHangOnBreak(category);
    configuration.disablePreconditions(category), configuration.enablePreconditions(category);
    configuration.disablePostconditions(category), configuration.enablePostconditions(category);
    configuration.disableClassInvariants(category), configuration.enableClassInvariants(category);
    configuration.disableLoopInvariants(category), configuration.enableLoopInvariants(category);
    configuration.disableChecks(category), configuration.enableChecks(category);
    configuration.disableExceptions(category), configuration.enableExceptions(category);
    EXPECT(!configuration.terminateOnViolationIsEnabled(category) &&
           !configuration.breakOnViolationIsEnabled(category) && !configuration.hangOnBreakIsEnabled(category) &&
           configuration.preconditionsAreEnabled(category) && configuration.postconditionsAreEnabled(category) &&
           configuration.classInvariantsAreEnabled(category) && configuration.loopInvariantsAreEnabled(category) &&
           configuration.checksAreEnabled(category) && configuration.exceptionsAreEnabled(category));
    // Taken after the switches above have been changed, so the comparison below sees only the
    // effect of the configure calls in between.
    const u64 generation = tAssertConfiguration::generation();
    char word[] = "--category";
    char name[] = "consumerCategory";
    char* tokens[] = {word, name};
    configuration.configure(2, tokens);
    configuration.configure();
    EXPECT(tAssertConfiguration::generation() != generation);
    char text[2048];
    unsigned int length = 0;
    configuration.inquire(text, sizeof text, &length);
    EXPECT(std::strstr(text, "consumerCategory") != nullptr);

    // The evaluation functions, and a violation that goes on (the trace
    // gets its line).
    const tSSVersion version(0x0120C007u);
    // These functions are asked about a kind of check in a category. They are expected to say yes
    // because each kind was left enabled above.
    EXPECT(evalRequire(category, "consumer", version, __LINE__, __FILE__));
    EXPECT(evalEnsure(category, "consumer", version, __LINE__, __FILE__));
    EXPECT(evalClassInvariant(category, "consumer", version, __LINE__, __FILE__));
    EXPECT(evalLoopInvariant(category, "consumer", version, __LINE__, __FILE__));
    EXPECT(evalCheck(category, "consumer", version, __LINE__, __FILE__));
    EXPECT(evalException(category, "consumer", version, __LINE__, __FILE__));
    tTrace& trace = tTrace::getInstance();
    tCollector collector;
    iTraceDestination* previous = trace.setDestination(collector);
    // The message goes to the current trace destination, which is the collector, and is searched
    // for below.
    notificationAction(category, "consumer", version, __LINE__, __FILE__, "a message");
    continuationAction(category, "consumer", version, __LINE__, __FILE__);
    // Each macro below raises the counter inside its condition, so a total of 6 shows that each
    // condition was evaluated exactly once. The fifth compares 5 < 0, which is false, and is the
    // one violation.
    int evaluated = 0;
    TALVEN_REQUIRE("consumerCategory", ++evaluated > 0);
    TALVEN_ENSURE("consumerCategory", ++evaluated > 0);
    TALVEN_CLASS_INVARIANT("consumerCategory", ++evaluated > 0);
    TALVEN_LOOP_INVARIANT("consumerCategory", ++evaluated > 0);
    TALVEN_CHECK("consumerCategory", ++evaluated < 0);  // violated: reported, and it goes on
    TALVEN_EXCEPTION_CHECK("consumerCategory", ++evaluated > 0);
    EXPECT(evaluated == 6);
    EXPECT(collector.lines.find("a message") != std::string::npos);
    // The report has to contain the condition as it was written in the source, so a change to that
    // line must be repeated here.
    EXPECT(collector.lines.find("++evaluated < 0") != std::string::npos);
    // The collector ends with this function, so the trace gets its earlier destination back first.
    trace.setDestination(*previous);
    configuration.popConfiguration();
    // These two are not called, as one stops in a debugger and the other ends the process.
    link(0, &breakToDebugger);
    link(1, &terminate);

    // The instance entry points.
    for (const char* instance : {"trace", "assert"}) {
        // The caller sees only an opaque handle, so the same calls work on the trace and on the
        // assertion settings. Each handle is released again, and its settings are saved and
        // restored in between.
        void* handle = acquireInstance(const_cast<char*>(instance));
        EXPECT(handle != nullptr);
        pushConfiguration(handle);
        configure(handle);
        configure(handle, "--checks on");
        char checks[] = "--checks";
        char on[] = "on";
        char* entryTokens[] = {checks, on};
        configure(handle, 2, entryTokens);
        inquire(handle, text, sizeof text, &length);
        EXPECT(length > 0);
        popConfiguration(handle);
        releaseInstance(handle);
    }

    // A configurable of the client's own.
    tSettings settings;
    // The base splits the text into tokens, so the value becomes "ab". The push saves that, "c"
    // makes it "abc", and the pop brings "ab" back.
    settings.configure("a b");
    settings.pushConfiguration();
    settings.configure("c");
    settings.popConfiguration();
    EXPECT(settings.value == "ab");
}

// ---------------------------------------------------------------------------
void versionsAndText()
{
    std::printf("consumer: versions and text utilities\n");
    i32 code = 0;
    EXPECT(getCurrentVersion(code) == tSSVersion(0x0180C000u));
    EXPECT(getOldestCompatibleVersion(code) == tSSVersion(0x01004E00u));
    compareVersion(tSSVersion(0x0180C000u), tSSVersion(0x01004E00u), code, "consumer");
    EXPECT(code == 0);
    EXPECT(nQZORB100::getCurrentVersion() >= nQZORB100::getOldestCompatibleVersion());
    nQZORB100::compareVersion(nQZORB100::getCurrentVersion(), nQZORB100::getOldestCompatibleVersion(), code,
                              "consumer");
    EXPECT(code == 0);
    nQZORB100::orbSetReportedVersionForTesting(tSSVersion(), tSSVersion());
    EXPECT(palCompareVersion(palGetCurrentVersion(), palGetOldestCompatibleVersion()) == 0);
    palSetReportedVersionForTesting(tSSVersion(), tSSVersion());
    char version[tSSVersion::kInterfaceTextSize];
    tSSVersion(0x0180C000u).toString(version);
    EXPECT(std::strcmp(version, "1.8.0f0") == 0);
    tSSVersion(0x0180C000u).toStringInterface(version);
    EXPECT(std::strcmp(version, "1.8.0f0") == 0);

    char buffer[80];
    // The comma operator runs the conversion first and then yields buffer, and the inner
    // parentheses keep the pair a single argument of strcmp. xitoa marks the base: 0x for 16, 8#
    // for 8 and 2# for 2.
    EXPECT(std::strcmp((xitoa(buffer, 255, 16), buffer), "0xFF") == 0);
    EXPECT(std::strcmp((xitoa(buffer, u32{255}, 8), buffer), "8#377") == 0);
    EXPECT(std::strcmp((xitoa(buffer, u64{255}, 2), buffer), "2#11111111") == 0);
    // The sign stands before the base mark and the digits are those of the absolute value.
    EXPECT(std::strcmp((xitoa(buffer, i64{-255}, 16), buffer), "-0xFF") == 0);
    EXPECT(std::strcmp((itoa(buffer, 0, 10), buffer), "0") == 0);
    // itoa writes no base mark. In base 36 the digits go on with letters after 9, so 35 is the
    // last one, Z.
    EXPECT(std::strcmp((itoa(buffer, u32{35}, 36), buffer), "Z") == 0);
    EXPECT(std::strcmp((itoa(buffer, u64{35}, 36), buffer), "Z") == 0);
    EXPECT(std::strcmp((itoa(buffer, i64{-35}, 36), buffer), "-Z") == 0);
    // The width is exact and not a minimum: 255 in four places is "00FF", but in one place only
    // the lowest digit, "F", is left. In the same way 10000000000 in four places gives its last
    // four digits, "0000".
    EXPECT(std::strcmp((paditoa(buffer, 255, 4, 16), buffer), "00FF") == 0);
    EXPECT(std::strcmp((paditoa(buffer, u32{255}, 1, 16), buffer), "F") == 0);
    EXPECT(std::strcmp((paditoa(buffer, u64{10000000000}, 4, 10), buffer), "0000") == 0);
    // The end of the text is kept and not its beginning: the last nine of eleven characters are
    // "dir/abcde". The terminator is not counted in the nine, so the buffer must have room for one
    // more.
    EXPECT(std::strcmp((xstrrncpy(buffer, "x/dir/abcde", 9), buffer), "dir/abcde") == 0);
    char options[] = "--filter \"a b\" --on";
    // The quotes hold "a b" together as one token, which makes three with the two options. The
    // array below has to have at least that many places.
    EXPECT(getTokenCount(options) == 3);
    char* tokens[3] = {};
    tokenizeString(3, options, tokens);
    EXPECT(std::strcmp(tokens[1], "a b") == 0);
    EXPECT(readTimeStampCounter() != 0 || palReadTimeStampCounter() != 0);
    EXPECT(threadId() == tThreadUtility::getCurrentThreadId());
    EXPECT(statusTakesCode(0, -1));
    i32 merged = 5;
    // A negative code takes the place of the warning 5, and the 3 merged afterwards cannot
    // displace it. That is why the result is -1 and not the last code given.
    mergeStatusCode(merged, -1);
    palMergeStatus(merged, 3);
    palMergeStatus(&merged, 3);
    EXPECT(merged == -1);
}

// ---------------------------------------------------------------------------
void platformAndBroker()
{
    std::printf("consumer: platform layer and object broker\n");
    i32 code = 0;
    void* memory = _memNewUsingCRT(32, kMemFlagsLongLived, &code);
    EXPECT(memory != nullptr);
    _memDelete(memory);
    const u64 before = tMemFaultInjection::allocationCount();
    // The very next allocation is to fail, so nothing that allocates may be put between this line
    // and the call that expects null.
    tMemFaultInjection::failNth(1);
    EXPECT(_memNewUsingCRT(8, kMemFlagsDefault, &code) == nullptr && code == kPalStatusOutOfMemory);
    // The failure was wanted, and its code must not be carried into the calls that follow.
    code = 0;
    tMemFaultInjection::failAfter(~u64{0});
    // The counters are read before reset is called, so that the injected failure can still be
    // seen.
    EXPECT(tMemFaultInjection::injectedFailures() == 1 && tMemFaultInjection::allocationCount() > before);
    tMemFaultInjection::reset();
    EXPECT(tMemFaultInjection::liveBlocks() > 0 && tMemFaultInjection::allocatedBytes() > 0);
    tMemBlockReferenceBase block;
    EXPECT(block.allocate(16, kMemFlagsDefault, &code) && block.getSize() == 16 && block.getPointer() != nullptr);
    block.release();

    std::uintptr_t stack[4] = {};
    EXPECT(palGetCallStack(4, 0, stack) > 0 && stack[0] != 0);
    EXPECT(palGetTimeAbsolute().word[0] != 0);
    debugOutput.clear();
    ssprintf("%s %d\n", "debug", 1);
    palLogEvent("consumer", "main.cpp:1 - ", 10, "", "event %d\n", 2);
    // The earlier setting is returned and put back two lines below, so turning the log on lasts
    // for one event only.
    const bool logging = palSetModuleEventLog(true);
    pkgModulePackageEventLog(0, "consumer", "build", "ssMain", nullptr);
    palSetModuleEventLog(logging);
    EXPECT(debugOutput.find("debug 1") != std::string::npos && debugOutput.find("event 2") != std::string::npos);
    link(2, &ssHalt);
    EXPECT(tTimerTimebaseEfficient::getCounterValue() > 0 && tTimerTimebaseEfficient::getResolutionValue() > 0);
    EXPECT(tTimerTimebaseEfficient::getResolutionTimeUnit() < kTimeUnitCount);
    // The first index is the unit converted from and the second the unit converted to: one second
    // is 1000 milliseconds.
    EXPECT(tTimerUtility::conversionTable[kTimeUnitSecond][kTimeUnitMillisecond] == 1000);
    EXPECT(tTimerUtility::ticksFor(1, kTimeUnitMillisecond) >= 1);
    char mapped[kPalMaxPath];
    EXPECT(palIsDriveLetterPath("C:/DebugTrace.out") && !palIsDriveLetterPath("/tmp/x"));
    // The && keeps the order: the root must be set before a path is mapped. The drive prefix is
    // replaced by the root, so "C:/a.out" becomes "/tmp/a.out".
    EXPECT(palSetDriveRoot("/tmp") && palMapPath("C:/a.out", mapped, sizeof mapped) &&
           std::strcmp(mapped, "/tmp/a.out") == 0);
    palSetDriveRoot(nullptr);

    iSync::tParam lockParam{{1, 4, iSync::kKindLock, 0, 0, 0}};
    iSync* lock = syncOpen(lockParam, &code);
    EXPECT(lock != nullptr && lock->getKind() == iSync::kKindLock);
    lock->wait(-1, &code);
    lock->release(&code);
    // tryWait can succeed only because the lock was released just before. Like wait, it must be
    // followed by a release of its own.
    EXPECT(lock->tryWait(&code));
    lock->release(&code);
    syncClose(lock, &code);
    tSyncFaultInjection::failNth(1);
    EXPECT(syncOpen(lockParam, &code) == nullptr);
    tSyncFaultInjection::reset();
    // The failed open may have left an error in code, and later checks in this function expect 0.
    code = 0;

    palSelectBusBackend(kBusBackendSimulated);
    iBus* bus = busNewBusObject(kBusKindSystem);
    EXPECT(bus != nullptr);
    u32 handle = bus->acquireHandle(0, 0, 0, 0);
    // A value written to the simulated register has to be read back unchanged, which shows that
    // both calls reach the same place.
    bus->writeRegister(handle, tSimulatedUart::kBase + 3, 3, kBusWriteIoByte);
    EXPECT(bus->readRegister(handle, tSimulatedUart::kBase + 3, kBusReadIoByte) == 3);
    bus->releaseHandle(&handle);
    busDeleteBusObject(bus);
    // The function takes the pointer by reference and clears it, so the caller is not left with a
    // dangling one.
    EXPECT(bus == nullptr);

    // The containers.
    tVector<int> numbers;
    // The steps give {1}, {0, 1}, then three elements after the resize, {0, 1} after erasing index
    // 2 and {0} after the last call. That is the one element checked below.
    numbers.push_back(1), numbers.insert(0, 0), numbers.resize(3), numbers.erase(2), numbers.pop_back();
    tVector<int> copied(numbers);
    copied = numbers;
    EXPECT(copied.size() == 1 && copied[0] == 0 && !copied.allocationFailed());
    tString text("abc");
    text += "def";
    text.append("g", 1);
    // "abcdefg" sorts before "abd" although it is longer, because the third characters, c and d,
    // decide.
    EXPECT(text == "abcdefg" && text.compare(tString("abd")) < 0 && tString().c_str()[0] == '\0');
    tWideString empty;
    tBasicString<char32_t> empty32;
    tBasicString<wchar_t> emptyWide;
    // Even an empty string must point to a terminator and not to null. This is checked here and
    // below for each of the four character types.
    EXPECT(empty.data()[0] == u'\0' && empty.size() == 0 && text.data() != nullptr);
    EXPECT(empty32.data()[0] == U'\0' && emptyWide.data()[0] == L'\0' && tString().data()[0] == '\0');

    // The broker's own classes.
    const tGUID guid = tGUID::fromWords(1, 2, 3, 4);
    const tGUID other(guid);
    tGUID assigned;
    assigned = guid;
    // Only byte 0 is set. getData1 giving 1 shows that the first field is read with its lowest
    // byte first.
    const nQZORB100::tByte raw[16] = {1};
    EXPECT(other == guid && !(assigned != guid) && tGUID().isNull() && !(guid < guid) && tGUID(raw).getData1() == 1);
    // The words are numbered from 1, and putting the four together again must give the same GUID.
    EXPECT(tGUID::fromWords(guid.getWord(1), guid.getWord(2), guid.getWord(3), guid.getWord(4)) == guid);
    EXPECT(guid.getData2() + guid.getData3() >= 0 && guid.getData4() != nullptr);
    char guidText[tGUID::kTextSize];
    guid.toString(guidText);
    nQZORB100::iCloneable* guidClone = guid.clone(code);
    EXPECT(guidClone != nullptr);
    deleteThroughClass(&guidClone->___ORBGetTObject(), code);
    // The stream is a plain sequence, so the reads below have to come in exactly the order of
    // these writes.
    tMemoryObjectWriter writer;
    guid.writeExternal(writer, code);
    writer.writeString(tString("s"), code);
    writer.writeWideString(wide("w"), code);
    writer.writeBool(true, code);
    writer.writeByte(1, code);
    writer.writeI16(-2, code);
    writer.writeU16(3, code);
    writer.writeI32(-4, code);
    writer.writeU32(5, code);
    writer.writeI64(-6, code);
    writer.writeU64(7, code);
    writer.writeF32(8.5f, code);
    writer.writeF64(9.5, code);
    // A null object is allowed in the stream and comes back as null, which is a valid result and
    // not an error.
    writer.writeObject(nullptr, code);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tGUID readGuid;
    readGuid.readExternal(reader, code);
    tString s;
    tWideString w;
    bool b = false;
    nQZORB100::tByte byte = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    i32 i32Value = 0;
    u32 u32Value = 0;
    i64 i64Value = 0;
    u64 u64Value = 0;
    float f32 = 0;
    f64 f64Value = 0;
    reader.readString(s, code), reader.readWideString(w, code), reader.readBool(b, code), reader.readByte(byte, code);
    reader.readI16(i16, code), reader.readU16(u16, code), reader.readI32(i32Value, code),
        reader.readU32(u32Value, code);
    reader.readI64(i64Value, code), reader.readU64(u64Value, code), reader.readF32(f32, code);
    reader.readF64(f64Value, code);
    // The operands run from left to right, so readObject takes the last item only after the count
    // was checked. Null with a code of 0 is the null object that was written.
    EXPECT(reader.checkCount(0, 1, code) && reader.readObject(code) == nullptr && reader.getPosition() > 0);
    EXPECT(code == 0 && readGuid == guid && s == "s" && b && i16 == -2 && u64Value == 7 && f64Value == 9.5);
    writer.clear();
    EXPECT(writer.getSize() == 0);

    tClass translatorClass = tClass::forName("consumer::tTranslator", code);
    tClass byString = tClass::forName(tString("consumer::tTranslator"), code);
    tClass copiedClass(translatorClass);
    copiedClass = byString;
    EXPECT(code == 0 && translatorClass == byString && !(translatorClass != copiedClass));
    EXPECT(translatorClass.getName(code) == "consumer::tTranslator" && translatorClass.getImplementation() != nullptr);
    nQZORB100::tLibrary* library = translatorClass.getLibrary();
    EXPECT(library != nullptr && library->getReferenceCount() > 0 && library->getModuleName() != nullptr);
    // The pair leaves the reference count where it was, so the library object stays valid for its
    // other users.
    library->addRef();
    library->release();
    tObject* made = translatorClass.newInstance(code);
    EXPECT(made != nullptr && checkedCast<tTranslator>(made, code) != nullptr);
    // The instance goes back through the same class object that made it.
    translatorClass.deleteInstance(made, code);
    const nQZORB100::tClassImplementation& record = tTranslator::___myClassImplementation;
    EXPECT(record.isRegistered() && record.getStatus() == 0 &&
           std::strcmp(record.getName(), "consumer::tTranslator") == 0);
    EXPECT(record.getFactory() != nullptr && record.getDeleter() != nullptr &&
           record.getClassID() == &tTranslator::___classID && record.getLibrary() != nullptr);
    // A record of the client's own, withdrawn by hand and then destroyed.
    nQZORB100::tClassID ownID = 0;
    {
        // Registering fills ownID with its own address, which makes the ID unique in the process.
        // Both records share the variable, so it is declared outside the block and outlives them.
        nQZORB100::tClassImplementation own("consumer::own", &tMessages::___classFactory, &tMessages::___classDeleter,
                                            &ownID);
        nQZORB100::tClassImplementation byName(tString("consumer::ownToo"), &tMessages::___classFactory,
                                               &tMessages::___classDeleter, &ownID);
        EXPECT(own.isRegistered() && byName.isRegistered() && ownID == reinterpret_cast<nQZORB100::tClassID>(&ownID));
        // Only this record is withdrawn by hand. The other is still registered when the block
        // ends, so its destructor has to deal with that case.
        own.withdraw();
        EXPECT(!own.isRegistered());
    }
    // tObject's own members.
    tObject plain;
    tObject plainCopy(plain);
    plainCopy = plain;
    EXPECT(std::strcmp(tObject::staticGetClass(code).getNameText(), "nQZORB100::tObject") == 0 ||
           !tObject::staticGetClass(code).isNull());
    EXPECT(tObject::___CPPKRLCast(&plain, &tObject::___classID) == &plain &&
           tObject::___CPPKRLCast(static_cast<const tObject*>(&plain), &tObject::___classID) == &plain);
    EXPECT(plain.___CPPKRLDynamicCast(&tObject::___classID) == &plain && &plain.___ORBGetTObject() == &plain);
    // The object is given the class it already has, so the setter runs without making the object
    // claim to be something else.
    plain.setTObjectClass(plain.getClass(code), code);
    EXPECT(plain.getTObjectClass(code) == plain.getClass(code));
    EXPECT(tObject::___myClassImplementation.isRegistered());
    link(3, &tObject::___classFactory);
    link(4, &tObject::___classDeleter);
    // The interfaces' casts through the broker's classes.
    EXPECT(nQZORB100::iCloneableExternalizable::___CPPKRLCast(
               static_cast<nQZORB100::iCloneableExternalizable*>(nullptr), &tObject::___classID) == nullptr);
    // The cast gives null a type, so that the interface's own function can take it. A null pointer
    // must come back as null and must not be followed.
    EXPECT(nQZORB100::iCloneable::___CPPKRLCast(static_cast<nQZORB100::iCloneable*>(nullptr), &tObject::___classID) ==
           nullptr);
    EXPECT(nQZORB100::iExternalizable::___CPPKRLCast(static_cast<nQZORB100::iExternalizable*>(nullptr),
                                                     &tObject::___classID) == nullptr);
}

// Call stacks as people read them, and the handler of fatal signals.
void callStacksAndFailures()
{
    tStatus2 status;
    // Setting the code also records where it happened, call stack included, and that is what
    // renderCallStack prints next.
    status.setCode(-4711, "consumer", __FILE__, __LINE__);
    char text[8192];
    EXPECT(renderCallStack(status, text, sizeof text) > 0 && std::strncmp(text, "#0 0x", 5) == 0);
    // The address of this function stands in for a real frame, so its module can be found and an
    // offset printed. The second entry is 0.
    const u64 addresses[2] = {reinterpret_cast<u64>(&callStacksAndFailures), 0};
    EXPECT(renderCallStackAddresses(addresses, 2, text, sizeof text) > 0 && std::strstr(text, "+0x") != nullptr);
    // The module does not exist and no symbol is given, so the frame has to fall back to the
    // module and the offset in it, "libmissing.so+0x234".
    EXPECT(renderModuleFrame(0, 0x1234, "/nowhere/libmissing.so", nullptr, 0, 0x234, false, nullptr, text,
                             sizeof text) > 0 &&
           std::strstr(text, "libmissing.so+0x234") != nullptr);
    callStackSymbolisationAvailable();
    // The setter returns the earlier value, so the next line can put it back.
    const bool before = setCallStackIdentityInStreams(true);
    setCallStackIdentityInStreams(before);
    EXPECT(installFailureHandler());
    EXPECT(useFailureHandlerStack());
    uninstallFailureHandler();
    // The shortest text of a double, at a site and through direct calls.
    tTrace& trace = tTrace::getInstance();
    // 0.1 has no exact binary form, so it suits a test of the shortest text. The float below goes
    // through the same type.
    TALVEN_TRACE_LINE(100, "ratio ", tShortest{0.1});
    trace.putPrefix("consumer", tSSVersion(0x0120C007u), 3, "main.cpp", 100).put(tShortest{2.5f}).endl();
    // The platform layer's environment, spin lock and processor hint.
    EXPECT(palGetEnvironmentVariable("TALVENP_CONSUMER_NO_SUCH_VARIABLE") == nullptr);
    tSpinLock lock;
    {
        tSpinLockHolder holder(lock);
        // The holder already has the lock, so a second acquire by the same thread must return
        // false and not wait for itself.
        EXPECT(holder.taken() && lock.isHeldByCaller() && !lock.acquire());
        palCpuRelax();
    }
    // The holder's destructor has given the lock back at the end of the block.
    EXPECT(!lock.isHeldByCaller());
}

}  // namespace

int main()
{
    // The sink is installed before the first section because later ones read debugOutput. The
    // earlier sink is kept and put back after the last section.
    const tDebugOutputSink previousSink = palSetDebugOutputSink(&captureDebugOutput, nullptr);
    reportables();
    descriptionsAndStatuses();
    tracing();
    checksAndConfiguration();
    versionsAndText();
    platformAndBroker();
    callStacksAndFailures();
    palSetDebugOutputSink(previousSink, nullptr);
    std::printf("consumer: %d passed, %d failed\n", passed, failed);
    // The exit status tells a script whether anything failed; the number of failures is only in
    // the printed line.
    return failed == 0 ? 0 : 1;
}
