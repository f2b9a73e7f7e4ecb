/*
 * Builds, compares, copies and streams trees of nodes, and registers the test classes by name. A
 * node owns its child and its items, and deletes them through their class objects. Writing emits
 * value, label, child, item count and items; reading empties the node first and then takes the
 * fields in that same order, so the two must change together.
 */
#include "testClasses.h"

namespace talvenpTest {

tNode::~tNode() { _clear(); }

void tNode::_clear() noexcept
{
    i32 status = 0;
    if (child != nullptr) child->getClass(status).deleteInstance(child, status);
    child = nullptr;
    for (tNode* item : items) {
        // Starts again from 0 so that a failed deletion does not carry over into the next one.
        status = 0;
        item->getClass(status).deleteInstance(item, status);
    }
    items.clear();
}

// Null is accepted and just deletes the old child.
void tNode::setChild(tNode* node) noexcept
{
    if (child != nullptr) {
        i32 status = 0;
        child->getClass(status).deleteInstance(child, status);
    }
    child = node;
}

// _clear later deletes the item, so a node may be held in one place only.
bool tNode::addItem(tNode* node) noexcept { return items.push_back(node); }

bool tNode::sameAs(const tNode& other) const noexcept
{
    if (value != other.value || !(label == other.label) || items.size() != other.items.size()) return false;
    // Past this test both children are null or neither is, so the next line can dereference
    // other.child.
    if ((child == nullptr) != (other.child == nullptr)) return false;
    if (child != nullptr && !child->sameAs(*other.child)) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i]->sameAs(*other.items[i])) return false;
    return true;
}

iCloneable* tNode::clone(i32& status) const noexcept
{
    if (status < 0) return nullptr;
    tObject* object = staticGetClass(status).newInstance(status);
    if (object == nullptr) return nullptr;
    auto* copy = static_cast<tNode*>(object->___CPPKRLDynamicCast(&___classID));
    // Child and items are not copied, so a node that has either differs from its clone under
    // sameAs.
    copy->value = value;
    copy->label = label;
    return copy;
}

void tNode::writeExternal(iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writer.writeI32(value, status);
    writer.writeWideString(label, status);
    writer.writeObject(child, status);
    writer.writeU32(static_cast<u32>(items.size()), status);
    for (const tNode* item : items) writer.writeObject(item, status);
}

void tNode::readExternal(iObjectReader& reader, i32& status) noexcept
{
    if (status < 0) return;
    _clear();
    reader.readI32(value, status);
    reader.readWideString(label, status);
    tObject* object = reader.readObject(status);
    if (object != nullptr) {
        child = static_cast<tNode*>(object->___CPPKRLDynamicCast(&___classID));
        // An object of another class has no owner here, so it is deleted at once.
        if (child == nullptr) object->getClass(status).deleteInstance(object, status);
    }
    u32 count = 0;
    reader.readU32(count, status);
    if (status < 0 || status == kOrbStatusEndOfObject) return;
    // The count comes from the stream: check it against the data before making room.
    if (!reader.checkCount(count, kEncodedSizeObjectMinimum, status)) return;
    // The push_back below ignores its result and relies on this room.
    if (!items.reserve(count)) {
        palMergeStatus(status, kOrbStatusOutOfMemory);
        return;
    }
    for (u32 i = 0; i < count && status >= 0 && status != kOrbStatusEndOfObject; ++i) {
        // Like a report item: an item whose object cannot be made is left out,
        // and the items after it are read.
        i32 itemStatus = status;
        tObject* item = reader.readObject(itemStatus);
        // With a count of 3 and a second item that fails this way, status stays as it was and
        // items ends up with 2 nodes.
        if (itemStatus != kOrbStatusNestedObjectFailed) palMergeStatus(status, itemStatus);
        auto* node = item != nullptr ? static_cast<tNode*>(item->___CPPKRLDynamicCast(&___classID)) : nullptr;
        if (node != nullptr)
            items.push_back(node);
        else if (item != nullptr) {
            i32 deleteStatus = 0;
            item->getClass(deleteStatus).deleteInstance(item, deleteStatus);
        }
    }
}

}  // namespace talvenpTest

QZORB_REGISTER_CLASS(talvenpTest::tNode, "test::tNode")
QZORB_REGISTER_CLASS(talvenpTest::tGreedy, "test::tGreedy")
QZORB_REGISTER_CLASS(talvenpTest::tRecursive, "test::tRecursive")
QZORB_REGISTER_CLASS(talvenpTest::tPlain, "test::tPlain")
