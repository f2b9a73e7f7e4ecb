# GDB pretty-printers for talvenp.
#
# Installed as share/gdb/auto-load/<libdir>/libtalvenp.so.<version>-gdb.py, so
# that GDB loads them whenever a program it debugs loads libtalvenp. They can
# also be read by hand: (gdb) source /path/to/talvenp_printers.py
#
#   (gdb) print status
#   $1 = tStatus2 -4711 "pump" at examples/demo/main.cpp:56, description of 7 items
#   (gdb) set print pretty on
#   (gdb) print description
#   $2 = tStatus2Description of 2 items = {
#     [0] = usage 1: tTitleReportable,
#     [1] = usage 2: tIntrinsicTypeReportable<unsigned int> values={1800}
#   }
#
# The details of an origin and of the reportables come from the debug
# information of libtalvenp; without it a status shows its code and the
# address of its origin.

import gdb
import gdb.printing
import gdb.types

_NAMESPACE = "nTALVEN100::"


def _short(name):
    return name[len(_NAMESPACE):] if name.startswith(_NAMESPACE) else name


def _dynamic(pointer):
    """The object a pointer points to, as its complete (most derived) type."""
    try:
        return pointer.cast(pointer.dynamic_type).dereference()
    except gdb.error:
        return pointer.dereference()


def _lookup_pointer(name):
    try:
        return gdb.lookup_type(name).pointer()
    except gdb.error:
        return None


class _Items:
    """The report items of a tStatus2Description, read as they are asked
    for (GDB's "print elements" limit ends a long list)."""

    def __init__(self, vector):
        self.size = int(vector["_size"])
        self.data = vector["_data"]
        if self.size > int(vector["_capacity"]):
            raise gdb.error("the item list is not readable")

    def __len__(self):
        return self.size

    def __iter__(self):
        for index in range(self.size):
            yield self.data[index]


def _items(description):
    """The report items of a tStatus2Description, or None without an
    implementation object."""
    implementation = description["_implementation"]
    if int(implementation) == 0:
        return None
    return _Items(implementation.dereference()["_items"])


def _field_text(value):
    try:
        return value.format_string(pretty_structs=False, pretty_arrays=False)
    except (gdb.error, TypeError):
        return str(value)


def _reportable_text(pointer):
    """The class of a reportable and its own members, on one line."""
    if int(pointer) == 0:
        return "no reportable"
    reportable = _dynamic(pointer)
    name = _short(str(reportable.type.strip_typedefs()))
    parts = []
    for field in reportable.type.strip_typedefs().fields():
        if field.is_base_class or field.artificial or not field.name:
            continue
        if field.name.startswith("_vptr") or field.name.startswith("___"):
            continue
        if not hasattr(field, "bitpos"):  # a static member
            continue
        parts.append("%s=%s" % (field.name.lstrip("_"), _field_text(reportable[field.name])))
    return " ".join([name] + parts)


def _plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


class tStatus2Printer:
    """A status: its code, and when it has an origin, where it was recorded and
    the size of its description."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        code = int(self.val["_code"])
        implementation = self.val["_implementation"]
        if int(implementation) == 0:
            return "tStatus2 %d, no origin" % code
        try:
            return self._with_origin(code, implementation)
        except gdb.error:  # a status not yet built, or memory gone
            return "tStatus2 %d, origin at 0x%x (unreadable)" % (code, int(implementation))

    def _with_origin(self, code, implementation):
        record_type = _lookup_pointer(_NAMESPACE + "tStatus2Implementation")
        if record_type is None:
            return "tStatus2 %d, origin at 0x%x" % (code, int(implementation))
        record = implementation.cast(record_type).dereference()
        text = 'tStatus2 %d "%s" at %s:%d' % (
            code,
            record["_componentName"].string(errors="replace"),
            record["_fileName"].string(errors="replace"),
            int(record["_lineNumber"]),
        )
        description = record["_description"]
        if int(description) == 0:
            return text + ", no description"
        described = _dynamic(description)
        try:
            items = _items(described)
        except gdb.error:
            items = None
        if items is None:
            return text + ", description at 0x%x" % int(description)
        return text + ", description of " + _plural(len(items), "item")


class tStatus2DescriptionPrinter:
    """A description: one child per report item, its usage type and its
    reportable with the reportable's values."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        try:
            items = _items(self.val)
        except gdb.error:
            return "tStatus2Description, unreadable"
        if items is None:
            return "tStatus2Description without implementation"
        return "tStatus2Description of " + _plural(len(items), "item")

    def children(self):
        try:
            items = _items(self.val) or []
        except gdb.error:
            items = []
        for index, item in enumerate(items):
            text = "usage %d: %s" % (int(item["_usageType"]), _reportable_text(item["_reportable"]))
            yield "[%d]" % index, text


class iStatus2DescriptionPrinter:
    """A description reached through its interface: shown as what it is."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        actual = _dynamic(self.val.address)
        if str(actual.type.strip_typedefs()) == _NAMESPACE + "tStatus2Description":
            self.described = tStatus2DescriptionPrinter(actual)
            return self.described.to_string()
        self.described = None
        return "%s at 0x%x" % (_short(str(actual.type.strip_typedefs())), int(self.val.address))

    def children(self):
        if getattr(self, "described", None) is None:
            self.to_string()
        return self.described.children() if self.described is not None else iter(())


class tVectorPrinter:
    """The platform layer's vector: its elements."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        if bool(self.val["_failed"]):
            return "(failed to grow)"
        return None

    def children(self):
        data = self.val["_data"]
        for index in range(int(self.val["_size"])):
            yield "[%d]" % index, data[index]

    def display_hint(self):
        return "array"


class tBasicStringPrinter:
    """The platform layer's narrow and wide strings: their text."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        size = int(self.val["_size"])
        data = self.val["_data"]
        if size == 0 or int(data) == 0:
            return '""'
        return data.lazy_string(length=size)

    def display_hint(self):
        return "string"


def build_printers():
    printers = gdb.printing.RegexpCollectionPrettyPrinter("talvenp")
    printers.add_printer("tStatus2", "^nTALVEN100::tStatus2$", tStatus2Printer)
    printers.add_printer("tStatus2Description", "^nTALVEN100::tStatus2Description$", tStatus2DescriptionPrinter)
    printers.add_printer("iStatus2Description", "^nTALVEN100::iStatus2Description$", iStatus2DescriptionPrinter)
    printers.add_printer("tVector", "^tVector<.*>$", tVectorPrinter)
    printers.add_printer("tBasicString", "^tBasicString<.*>$", tBasicStringPrinter)
    return printers


# Loaded for libtalvenp, the printers belong to it; read by hand, to every
# program.
gdb.printing.register_pretty_printer(gdb.current_objfile(), build_printers(), replace=True)
