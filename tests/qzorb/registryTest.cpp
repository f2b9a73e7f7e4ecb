/*
 * Exercises the qzorb class registry: lookup by name, registration and withdrawal, making and
 * deleting objects, casts and the class an object records. A tClassImplementation registers itself
 * in its constructor; tClass::forName then gives a handle whose newInstance and deleteInstance
 * work through the record's factory and deleter. Results come back through a status argument: a
 * negative value on entry stops the call, while a positive one is a warning that a failure
 * replaces. The registry hook and the fault injection are shared by the whole process, so a test
 * that sets one resets it before it ends.
 */
#include <gtest/gtest.h>

#include "registryInternal.h"
#include "support/childProcess.h"
#include "testClasses.h"

#include <string>

using namespace nQZORB100;
using talvenpTest::tNode;
using talvenpTest::tPlain;

namespace {

// A class that tests register and withdraw themselves, under names of their own.
class tLocal : public virtual iCloneableExternalizable {
public:
    QZORB_CONCRETE_CLASS(tLocal, iCloneableExternalizable)
    iCloneable* clone(i32&) const noexcept override { return nullptr; }
    // Empty bodies are enough, since these tests make and delete tLocal objects but do not stream
    // them.
    void writeExternal(iObjectWriter&, i32&) const noexcept override {}
    void readExternal(iObjectReader&, i32&) noexcept override {}
};

}  // namespace

// Left unregistered at load: each test makes its own record.
tClassID tLocal::___classID = 0;
// The null name keeps this record out of the registry. The tests pass the same factory and deleter
// to records of their own.
tClassImplementation tLocal::___myClassImplementation(nullptr, &tLocal::___classFactory, &tLocal::___classDeleter,
                                                      &tLocal::___classID);

TEST(ObjectBroker, FindsRegisteredClassesByTheirExactName)
{
    const char* names[] = {"nQZORB100::tObject",         "nQZORB100::iCloneable",
                           "nQZORB100::iExternalizable", "nQZORB100::iCloneableExternalizable",
                           "nQZORB100::tGUID",           "test::tNode"};
    for (const char* name : names) {
        i32 status = 0;
        tClass found = tClass::forName(name, status);
        EXPECT_EQ(0, status) << name;
        ASSERT_FALSE(found.isNull()) << name;
        EXPECT_STREQ(name, found.getNameText());
        tString copy = found.getName(status);
        EXPECT_STREQ(name, copy.c_str());
    }
    i32 status = 0;
    // Equality goes by the class and not by the module reference: the handle from forName has a
    // library and the static one has none, yet they are equal.
    EXPECT_EQ(tClass::forName("test::tNode", status), tNode::staticGetClass(status));
}

// A fork while another thread is inside the registry waits for it; the child
// finds classes by name at once.
TEST(ObjectBroker, AForkWaitsForTheRegistryAndTheChildFindsClassesAtOnce)
{
    // The hook stops the helper thread inside the registry, so the fork meets a lookup in
    // progress.
    setRegistryHookForTesting(talvenpTest::tHold::holdHere);
    bool foundInThread = false;
    // The first function runs in the held thread, the second in the child. The child has its own
    // copy of memory, so it reports through its exit code: 0 for found, 1 for not found, with
    // kChildHung kept apart for a child that does not finish.
    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [&] {
            i32 status = 0;
            foundInThread = !tClass::forName("test::tNode", status).isNull();
        },
        [] {
            i32 status = 0;
            const tClass found = tClass::forName("test::tNode", status);
            return !found.isNull() && status == 0 ? 0 : 1;
        });
    // Without this, lookups in later tests would still call the hook.
    setRegistryHookForTesting(nullptr);
    EXPECT_EQ(0, code) << "(" << talvenpTest::kChildHung << ": the child hung)";
    EXPECT_TRUE(foundInThread);
}

TEST(ObjectBroker, LookupFailuresAreStatusCodes)
{
    struct tCase {
        const char* name;
        i32 entry;
        i32 expected;
    };
    // Near misses: one letter too many, and a wrong case. The 5 on entry is a warning and gives
    // way to the error, whereas -7 stays even though that name is registered.
    const tCase cases[] = {{"test::tNodes", 0, kOrbStatusClassNotFound},
                           {"test::tnode", 5, kOrbStatusClassNotFound},
                           {"", 0, kOrbStatusInvalidArgument},
                           {nullptr, 0, kOrbStatusInvalidArgument},
                           {"test::tNode", -7, -7}};
    for (const auto& c : cases) {
        i32 status = c.entry;
        // The names include a null pointer, which must not be streamed as text into the message.
        EXPECT_TRUE(tClass::forName(c.name, status).isNull()) << (c.name ? c.name : "null");
        EXPECT_EQ(c.expected, status) << (c.name ? c.name : "null");
    }
    // A name that only begins like a registered one, with a zero byte inside.
    i32 status = 0;
    // The length 13 covers the 11 characters of the name, the zero byte and the x. A comparison
    // that stopped at the zero would wrongly find tNode.
    EXPECT_TRUE(tClass::forName(tString("test::tNode\0x", 13), status).isNull());
    EXPECT_EQ(kOrbStatusClassNotFound, status);
}

TEST(ObjectBroker, RegistrationRefusesBadRecordsAndKeepsTheFirstOfAName)
{
    tClassID id = 0;
    // The name is taken, so the constructor leaves the record unregistered and keeps the reason
    // for getStatus.
    tClassImplementation duplicate("test::tNode", &tLocal::___classFactory, &tLocal::___classDeleter, &id);
    EXPECT_FALSE(duplicate.isRegistered());
    EXPECT_EQ(kOrbStatusDuplicateClass, duplicate.getStatus());
    i32 status = 0;
    // The failed duplicate must not have replaced the first record: the name still leads to the
    // class of tNode.
    EXPECT_EQ(tNode::staticGetClass(status), tClass::forName("test::tNode", status));

    // One character over the limit, the shortest name that is refused for its length.
    const std::string tooLong(kOrbMaxClassNameLength + 1, 'x');
    tClassImplementation longName(tooLong.c_str(), &tLocal::___classFactory, &tLocal::___classDeleter, &id);
    tClassImplementation noFactory("test::noFactory", nullptr, &tLocal::___classDeleter, &id);
    // The ID variable is required too, since registration stores the class ID in it.
    tClassImplementation noId("test::noId", &tLocal::___classFactory, &tLocal::___classDeleter, nullptr);
    for (const tClassImplementation* record : {&longName, &noFactory, &noId}) {
        EXPECT_FALSE(record->isRegistered());
        EXPECT_EQ(kOrbStatusInvalidArgument, record->getStatus());
    }
    EXPECT_TRUE(tClass::forName("test::noFactory", status).isNull());
}

TEST(ObjectBroker, WithdrawnClassIsGoneButStillDeletesItsObjects)
{
    tMemFaultInjection::reset();
    // The count is taken before the inner scope and compared after it, when the record and the
    // handles are destroyed, so whatever they still held would show as a difference.
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    {
        tClassID id = 0;
        // The temporary tString ends with this statement, and the lookup below still finds the
        // name, so the record cannot depend on the temporary.
        tClassImplementation record(tString("test::tLocal"), &tLocal::___classFactory, &tLocal::___classDeleter, &id);
        ASSERT_TRUE(record.isRegistered());
        // A class ID is the address of its own ID variable, which makes it unique without a
        // counter.
        EXPECT_EQ(reinterpret_cast<tClassID>(&id), id);
        i32 status = 0;
        tClass handle = tClass::forName("test::tLocal", status);
        tObject* object = handle.newInstance(status);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(0, status);

        record.withdraw();
        // The second call must change nothing; the record is already out of the registry.
        record.withdraw();  // once only
        EXPECT_FALSE(record.isRegistered());
        EXPECT_TRUE(tClass::forName("test::tLocal", status).isNull());
        status = 0;
        // A handle obtained earlier outlives the registration but can make no new objects.
        EXPECT_EQ(nullptr, handle.newInstance(status));
        EXPECT_EQ(kOrbStatusClassNotFound, status);
        status = 0;
        // Deletion has to go on working after withdrawal, or objects made before it could not be
        // freed.
        handle.deleteInstance(object, status);
        EXPECT_EQ(0, status);
    }
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());
}

TEST(ObjectBroker, HandlesFoundByNameCountModuleReferences)
{
    i32 status = 0;
    tClass own = tNode::staticGetClass(status);
    // The static handle comes from code that is already loaded here and holds no module reference.
    EXPECT_EQ(nullptr, own.getLibrary());

    tClass found = tClass::forName("test::tNode", status);
    tLibrary* library = found.getLibrary();
    ASSERT_NE(nullptr, library);
    EXPECT_NE(std::string(), library->getModuleName());
    // The base count already includes the reference held by found.
    const u32 base = library->getReferenceCount();
    {
        tClass copy = found;
        tClass assigned;
        assigned = copy;
        // Base plus 2 stands for copy and assigned. The assignment adds a reference for the handle
        // that was empty before.
        EXPECT_EQ(base + 2, library->getReferenceCount());
        // An object made by a handle records it, module reference and all.
        tObject* object = found.newInstance(status);
        // The third reference is the one in the object, and deleteInstance gives it back. The
        // temporary handle from getClass below lasts only until the end of its statement.
        EXPECT_EQ(base + 3, library->getReferenceCount());
        EXPECT_EQ(library, object->getClass(status).getLibrary());
        found.deleteInstance(object, status);
    }
    // The scope has ended, so copy and assigned have released theirs as well.
    EXPECT_EQ(base, library->getReferenceCount());
    EXPECT_EQ(0, status);
}

TEST(ObjectBroker, HandleThatNamesNoClassAnswersErrors)
{
    const tClass none;
    i32 status = 0;
    EXPECT_EQ(nullptr, none.newInstance(status));
    EXPECT_EQ(kOrbStatusInvalidArgument, status);
    status = 0;
    EXPECT_TRUE(none.getName(status).empty());
    EXPECT_EQ(kOrbStatusInvalidArgument, status);
    EXPECT_STREQ("", none.getNameText());
    status = 0;
    none.deleteInstance(nullptr, status);  // nothing to delete
    EXPECT_EQ(0, status);
    tGUID object;  // not made by a class: handing it to no class deletes nothing
    // The object is on the stack, so an attempt to free it would be an error in itself. The handle
    // has no class and must refuse.
    none.deleteInstance(&object, status);
    EXPECT_EQ(kOrbStatusInvalidArgument, status);
    EXPECT_EQ(tClass(), none);
}

TEST(ObjectBroker, AbstractClassesMakeAndDeleteNothing)
{
    for (i32 entry : {0, 9, -3}) {
        i32 status = 0;
        tClass abstract = tClass::forName("nQZORB100::iCloneable", status);
        // The entry status is set after the lookup, because forName does nothing when it is handed
        // an error.
        status = entry;
        EXPECT_EQ(nullptr, abstract.newInstance(status));
        EXPECT_EQ(entry < 0 ? entry : kOrbStatusAbstractClass, status);
    }
    tObject object;
    i32 status = 0;
    // The deleter of an abstract class is called directly and must refuse without touching the
    // object, which lives on the stack.
    iCloneable::___classDeleter(&object, status);
    EXPECT_EQ(kOrbStatusAbstractClass, status);
}

// A class of the tests and the object base, which is a class of its own.
TEST(ObjectBroker, ObjectsAreMadeAndDeletedThroughTheirClass)
{
    for (const char* name : {"test::tNode", "nQZORB100::tObject"}) {
        SCOPED_TRACE(name);
        tMemFaultInjection::reset();
        // Taken before the lookup, so the later difference of exactly 1 also shows that finding
        // the class leaves no block of its own behind.
        const u64 liveBefore = tMemFaultInjection::liveBlocks();
        i32 status = 0;
        tClass nodeClass = tClass::forName(name, status);
        tObject* object = nodeClass.newInstance(status);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(nodeClass, object->getClass(status));
        EXPECT_EQ(liveBefore + 1, tMemFaultInjection::liveBlocks());

        // Another class's deleter refuses it; an error on entry deletes nothing.
        tClass guidClass = tClass::forName("nQZORB100::tGUID", status);
        // The object is a node or a plain tObject, so the GUID class must answer an error and
        // leave it alive for the deletion below.
        guidClass.deleteInstance(object, status);
        EXPECT_EQ(kOrbStatusWrongClass, status);
        // The earlier failure is replaced by a plain -1 to test the entry rule alone: even the
        // right class must not delete now. The block count proves it.
        status = -1;
        nodeClass.deleteInstance(object, status);
        EXPECT_EQ(liveBefore + 1, tMemFaultInjection::liveBlocks());
        status = 0;
        nodeClass.deleteInstance(object, status);
        EXPECT_EQ(0, status);
        EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());

        // A factory that cannot get memory answers -50352 and makes nothing.
        tMemFaultInjection::failNth(1);
        // The status is still 0 here, so the failure comes from the allocation and not from the
        // entry check.
        EXPECT_EQ(nullptr, nodeClass.newInstance(status));
        EXPECT_EQ(kOrbStatusOutOfMemory, status);
        // Ends the injection, so the -5 below is the sole reason for the null result.
        tMemFaultInjection::reset();
        status = -5;
        EXPECT_EQ(nullptr, nodeClass.newInstance(status));
        EXPECT_EQ(-5, status);
    }
}

TEST(ObjectBroker, RegistrationSurvivesAnAllocationFailure)
{
    tClassID id = 0;
    // Armed just before the constructor, so the first allocation that registration asks for is the
    // one that fails.
    tMemFaultInjection::failNth(1);
    tClassImplementation record("test::tLocalFailing", &tLocal::___classFactory, &tLocal::___classDeleter, &id);
    // Injection ends before the checks, so that the lookup cannot fail for want of memory and hide
    // a half-registered record.
    tMemFaultInjection::reset();
    EXPECT_FALSE(record.isRegistered());
    EXPECT_EQ(kOrbStatusOutOfMemory, record.getStatus());
    i32 status = 0;
    EXPECT_TRUE(tClass::forName("test::tLocalFailing", status).isNull());
}

TEST(ObjectBroker, CastsAnswerTheClassAndItsBasesOnly)
{
    tGUID guid;
    tObject& object = guid;
    EXPECT_EQ(&guid, object.___CPPKRLDynamicCast(&tGUID::___classID));
    // Base subobjects may lie at different addresses inside the GUID. The static_cast gives the
    // right one for each base, and the dynamic cast must answer the same address.
    EXPECT_EQ(static_cast<iCloneable*>(&guid), object.___CPPKRLDynamicCast(&iCloneable::___classID));
    EXPECT_EQ(static_cast<iExternalizable*>(&guid), object.___CPPKRLDynamicCast(&iExternalizable::___classID));
    EXPECT_EQ(static_cast<iCloneableExternalizable*>(&guid),
              object.___CPPKRLDynamicCast(&iCloneableExternalizable::___classID));
    EXPECT_EQ(&object, object.___CPPKRLDynamicCast(&tObject::___classID));
    // A registered class that is not a base of the object gives null, not an error.
    EXPECT_EQ(nullptr, object.___CPPKRLDynamicCast(&tNode::___classID));
    const tObject& constant = guid;
    EXPECT_EQ(static_cast<const iExternalizable*>(&guid), constant.___CPPKRLDynamicCast(&iExternalizable::___classID));
    // A null object stays null, with no offset added to it.
    EXPECT_EQ(nullptr, tGUID::___CPPKRLCast(static_cast<tGUID*>(nullptr), &tGUID::___classID));

    tPlain plain;
    EXPECT_EQ(nullptr, plain.___CPPKRLDynamicCast(&iExternalizable::___classID));

    tObject base;
    const tObject& constantBase = base;
    EXPECT_EQ(&base, base.___CPPKRLDynamicCast(&tObject::___classID));
    EXPECT_EQ(&base, constantBase.___CPPKRLDynamicCast(&tObject::___classID));
    // The plain object base is no cloneable, even though cloneable classes derive from it.
    EXPECT_EQ(nullptr, constantBase.___CPPKRLDynamicCast(&iCloneable::___classID));
}

TEST(ObjectBroker, GetClassRecordsTheClassOnFirstUseOnly)
{
    tNode node;
    // An error on entry gives no class.
    i32 status = -1;
    EXPECT_TRUE(node.getClass(status).isNull());
    EXPECT_TRUE(node.getTObjectClass(status).isNull());
    status = 0;
    // The first good call stores the class in the object, where getTObjectClass then finds it.
    EXPECT_EQ(tNode::staticGetClass(status), node.getClass(status));
    EXPECT_EQ(tNode::staticGetClass(status), node.getTObjectClass(status));

    // Assignment copies the recorded class; setTObjectClass replaces it.
    tObject other;
    // The target is a plain tObject, yet it reports the class of tNode afterwards, since the
    // recorded class is copied with the rest.
    static_cast<tObject&>(other) = node;
    EXPECT_EQ(tNode::staticGetClass(status), other.getTObjectClass(status));
    // An empty handle clears the record, so the next getClass works out the object's own class
    // again and stores that.
    other.setTObjectClass(tClass(), status);
    EXPECT_EQ(tObject::staticGetClass(status), other.getClass(status));
    status = -2;
    other.setTObjectClass(tNode::staticGetClass(status), status);
    EXPECT_EQ(tObject::staticGetClass(status), other.getTObjectClass(status));
}
