// The seed corpora of the stream fuzzers are streams that the library itself
// writes. This test checks that every committed seed still reads back without
// error, to its last byte, so that the fuzzers start from streams of the
// current layout. With TALVENP_WRITE_FUZZ_SEEDS set it writes the seeds anew
// into fuzz/corpus first.
#include <gtest/gtest.h>
#include <qzorb/guid.h>
#include <qzorb/stream.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>
#include <talvenp/tWhiteSpaceReportable.h>

#include "reportableCatalog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::addEverySample;

namespace {

using tBytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The harness names the corpus folder and also decides how the test reads the seed back, and any
// harness other than statusStream and descriptionStream is read as an object stream. The make
// function runs only when seeds are written; a plain check never calls it.
struct tSeed {
    const char* harness;  // the fuzzer, as in fuzz/<harness>.cpp
    std::string name;
    std::function<tBytes()> make;
};

// Writes the object's fields alone through writeExternal, so the reader has to know T beforehand,
// as expectReadsWhole does. The bytes are copied out while the writer still lives.
template <class T>
tBytes written(const T& object)
{
    nQZORB100::tMemoryObjectWriter writer;
    i32 code = 0;
    object.writeExternal(writer, code);
    EXPECT_EQ(0, code);
    return tBytes(writer.getData(), writer.getData() + writer.getSize());
}

// Unlike written(), this goes through writeObject, whose stream can be read by readObject without
// the caller naming a class.
tBytes writtenObject(const nQZORB100::iExternalizable* object)
{
    nQZORB100::tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeObject(object, code);
    EXPECT_EQ(0, code);
    return tBytes(writer.getData(), writer.getData() + writer.getSize());
}

// The samples are added under a status of their own, so that an error while building them shows up
// in building and cannot replace the code and origin set on status. setDescription returns 1 when
// the description was attached.
tBytes describedStatus(i32 code, const char* component, const char* file, u32 line)
{
    tStatus2 status;
    status.setCode(code, component, file, line);
    tStatus2 building;
    tStatus2Description description(building);
    addEverySample(description, building);
    EXPECT_EQ(0, building.getCode());
    EXPECT_EQ(1u, status.setDescription(description));
    return written(status);
}

const std::vector<tSeed>& seeds()
{
    // Both tables are function-local statics, built once on the first call. The lambdas do no work
    // until a seed is made.
    static const std::vector<tSeed> all = {
        {"statusStream", "success", [] { return written(tStatus2()); }},
        {"statusStream", "origin",
         [] {
             tStatus2 status;
             status.setCode(-50352, "talvenp", "source/status/tStatus2.cpp", 88);
             return written(status);
         }},
        {"statusStream", "warning",
         [] {
             tStatus2 status;
             status.setCode(5, "a component name longer than twenty-three", "w.cpp", 1);
             return written(status);
         }},
        {"statusStream", "described", [] { return describedStatus(-7, "talvenp", "C:\\src\\described.cpp", 4711); }},
        {"descriptionStream", "empty", [] { return written(tStatus2Description()); }},
        {"descriptionStream", "everyClass",
         [] {
             tStatus2 status;
             tStatus2Description description(status);
             addEverySample(description, status);
             return written(description);
         }},
        {"descriptionStream", "itemWithoutReportable",
         [] {
             // An item whose reportable could not be had is written with the flag 0.
             nQZORB100::tMemoryObjectWriter writer;
             // The stream is laid down by hand in the order that reading a tStatus2Description
             // expects: the item count 2, then for each item its usage type, a flag and, if the
             // flag is 1, the object. The first item is 9, 0 with nothing after it; the second is
             // the newline type, 1 and the white space object. A change of the description's
             // layout must be repeated here.
             i32 code = 0;
             const tWhiteSpaceReportable space;
             writer.writeU32(2, code);
             writer.writeI32(9, code);
             writer.writeU32(0, code);
             writer.writeI32(tStatus2Description::kUsageTypeNewline, code);
             writer.writeU32(1, code);
             writer.writeObject(&space, code);
             EXPECT_EQ(0, code);
             return tBytes(writer.getData(), writer.getData() + writer.getSize());
         }},
        {"objectStream", "description",
         [] {
             tStatus2 status;
             tStatus2Description description(status);
             addEverySample(description, status);
             return writtenObject(&description);
         }},
        {"objectStream", "guid",
         [] {
             const nQZORB100::tByte tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
             const nQZORB100::tGUID guid(0x12345678, 0x9ABC, 0xDEF0, tail);
             return writtenObject(&guid);
         }},
    };
    // Each reportable sample of the catalog as an object of its own.
    static const std::vector<tSeed> withSamples = [] {
        // The seeds are named by table position, sample0 to sample22 for the present 23 rows. A
        // row inserted in the middle shifts the names after it, so committed files would hold
        // other samples than their names stand for; a row added at the end only needs one new
        // file.
        std::vector<tSeed> seeds = all;
        const auto& samples = talvenpTest::reportableSamples();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The index is captured by value because the lambda outlives the loop variable.
            seeds.push_back({"objectStream", "sample" + std::to_string(i), [i] {
                                 tStatus2 status;
                                 tStatus2Description description(status);
                                 talvenpTest::reportableSamples()[i].addTo(description, status);
                                 // The description holds just the one item added above, hence
                                 // index 0. It must stay alive until writtenObject has copied the
                                 // bytes.
                                 return writtenObject(description.getReportablePtrAtIndex(0, status));
                             }});
        }
        return seeds;
    }();
    return withSamples;
}

// The seed "origin" of statusStream, for example, is the file statusStream/origin below the corpus
// directory, without an extension.
fs::path seedPath(const tSeed& seed) { return fs::path(TALVENP_FUZZ_CORPUS_DIR) / seed.harness / seed.name; }

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened gives an
// empty vector and no error, which is why the test checks for existence first.
tBytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Three things must hold: reading reports no error, no byte is left over, and writing the object
// again gives the same bytes. The last one catches a field that is read past but not kept.
template <class T>
void expectReadsWhole(const tBytes& bytes, const std::string& what)
{
    T object;
    nQZORB100::tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    object.readExternal(reader, code);
    EXPECT_EQ(0, code) << what;
    EXPECT_EQ(0u, reader.getRemainingSize()) << what;
    EXPECT_EQ(bytes, written(object)) << what << " writes back as it was read";
}

// The object stream counterpart of expectReadsWhole. A null object ends this function at the
// assertion, as the steps below need one; the test then goes on with the next seed.
void expectObjectReadsWhole(const tBytes& bytes, const std::string& what)
{
    nQZORB100::tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    nQZORB100::tObject* object = reader.readObject(code);
    ASSERT_NE(nullptr, object) << what;
    EXPECT_EQ(0, code) << what;
    EXPECT_EQ(0u, reader.getRemainingSize()) << what;
    // readObject returns a tObject, while writeObject takes an iExternalizable, so the object is
    // asked for that interface by its class ID.
    EXPECT_EQ(bytes, writtenObject(static_cast<const nQZORB100::iExternalizable*>(
                         object->___CPPKRLDynamicCast(&nQZORB100::iExternalizable::___classID))))
        << what << " writes back as it was read";
    // The object read belongs to the caller and is deleted after its last use.
    i32 deleteCode = 0;
    deleteThroughClass(object, deleteCode);
}

}  // namespace

TEST(FuzzCorpus, SeedsAreStreamsThatReadBackWhole)
{
    // Only the presence of the variable counts, so an empty value also rewrites the seeds.
    if (std::getenv("TALVENP_WRITE_FUZZ_SEEDS") != nullptr) {
        for (const tSeed& seed : seeds()) {
            fs::create_directories(seedPath(seed).parent_path());
            const tBytes bytes = seed.make();
            // The temporary stream is closed at the end of this statement, so each file is
            // complete before the loop below reads it. An existing seed is truncated first.
            std::ofstream(seedPath(seed), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    for (const tSeed& seed : seeds()) {
        const fs::path path = seedPath(seed);
        // A missing file ends the whole test here, so the seeds after it stay unchecked in that
        // run.
        ASSERT_TRUE(fs::exists(path)) << path << " (write the seeds with TALVENP_WRITE_FUZZ_SEEDS=1)";
        const tBytes bytes = fileBytes(path);
        // Held as a std::string so that the comparisons below compare text and not pointers.
        const std::string harness = seed.harness;
        if (harness == "statusStream")
            expectReadsWhole<tStatus2>(bytes, seed.name);
        else if (harness == "descriptionStream")
            expectReadsWhole<tStatus2Description>(bytes, seed.name);
        else
            expectObjectReadsWhole(bytes, seed.name);
    }
}
