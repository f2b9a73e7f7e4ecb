#pragma once
// Classes of the broker's tests: a node that holds a number, an optional child
// and a list of children (so that objects nest in objects and lists carry
// counts), and a few classes that misbehave on purpose.
#include <qzorb/qzorb.h>

namespace talvenpTest {

using namespace nQZORB100;

class tNode : public virtual iCloneableExternalizable {
public:
    QZORB_CONCRETE_CLASS(tNode, iCloneableExternalizable)

    tNode() noexcept = default;
    explicit tNode(i32 initial) noexcept : value(initial) {}
    ~tNode() override;

    // Takes ownership of the child.
    void setChild(tNode* node) noexcept;
    bool addItem(tNode* node) noexcept;
    bool sameAs(const tNode& other) const noexcept;

    iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(iObjectReader& reader, i32& status) noexcept override;

    i32 value = 0;
    tWideString label;
    tNode* child = nullptr;
    tVector<tNode*> items;

private:
    void _clear() noexcept;
};

// Reads more than it writes: its reading runs past its own data.
class tGreedy : public virtual iCloneableExternalizable {
public:
    QZORB_CONCRETE_CLASS(tGreedy, iCloneableExternalizable)
    iCloneable* clone(i32&) const noexcept override { return nullptr; }
    void writeExternal(iObjectWriter& writer, i32& status) const noexcept override { writer.writeI32(1, status); }
    void readExternal(iObjectReader& reader, i32& status) noexcept override
    {
        i32 value = 0;
        for (int i = 0; i < 3; ++i) reader.readI32(value, status);
    }
};

// Writes itself as often as it is told to, nested in itself.
class tRecursive : public virtual iCloneableExternalizable {
public:
    QZORB_CONCRETE_CLASS(tRecursive, iCloneableExternalizable)
    iCloneable* clone(i32&) const noexcept override { return nullptr; }
    void writeExternal(iObjectWriter& writer, i32& status) const noexcept override
    {
        if (depth == 0) return;
        tRecursive inner;
        inner.depth = depth - 1;
        writer.writeObject(&inner, status);
    }
    void readExternal(iObjectReader& reader, i32& status) noexcept override
    {
        tObject* inner = reader.readObject(status);
        if (inner != nullptr) inner->getClass(status).deleteInstance(inner, status);
    }
    unsigned depth = 0;
};

// A registered class that is not externalisable.
class tPlain : public virtual tObject {
public:
    QZORB_CONCRETE_CLASS(tPlain, tObject)
};

}  // namespace talvenpTest
