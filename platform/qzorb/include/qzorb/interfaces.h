#pragma once
#include <qzorb/classMacros.h>
#include <qzorb/object.h>

namespace nQZORB100 {

class iObjectWriter;
class iObjectReader;

// An object that can make a copy of itself. The copy is owned by the caller, who
// destroys it through its class (tClass::deleteInstance).
class QZORB_API iCloneable : public virtual tObject {
public:
    QZORB_ABSTRACT_CLASS(iCloneable, tObject)
    ~iCloneable() override;
    // A new object equal to this one, or null (the reason in the status).
    virtual iCloneable* clone(i32& status) const noexcept = 0;
};

// An object that writes its state as typed values to an object stream and reads
// it back in the same order.
class QZORB_API iExternalizable : public virtual tObject {
public:
    QZORB_ABSTRACT_CLASS(iExternalizable, tObject)
    ~iExternalizable() override;
    virtual void writeExternal(iObjectWriter& writer, i32& status) const noexcept = 0;
    virtual void readExternal(iObjectReader& reader, i32& status) noexcept = 0;
};

// Both; the usual base of a broker class with state.
class QZORB_API iCloneableExternalizable : public virtual iCloneable, public virtual iExternalizable {
public:
    QZORB_ABSTRACT_CLASS(iCloneableExternalizable, iCloneable, iExternalizable)
    ~iCloneableExternalizable() override;
};

}  // namespace nQZORB100
