#include "Var.h"

#include <cstring>

#include "FieldWalker.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

// ---- VarText ----

void VarText::setData(PacketData* data) {
    // A missing, empty or negative-length text clears the field to "", so an earlier answer's text
    // doesn't linger.
    const byte* bytes = nullptr;
    size_t length = 0;
    if (!data->nextTextView(&bytes, &length)) {
        value = "";
        return;
    }
    // The text ends at its first zero byte, if it has one.
    const char* text = reinterpret_cast<const char*>(bytes);
    const void* zero = memchr(text, 0, length);
    if (zero != nullptr)
        length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    value = olvo::string(text, static_cast<unsigned int>(length));
}

// As PacketData::addText codes it: the 16-bit length word, then the bytes
// when that word read as a signed number is positive.
size_t VarText::codedSize() {
    const char* text = value.get();
    // The cast wraps as the wire's length word does: 40000 characters read as -25536 and count 2
    // bytes in all, while 70000 wrap to 4464 and count 4466.
    uint16_t length = text == nullptr ? 0 : static_cast<uint16_t>(strlen(text));
    return 2 + (static_cast<int16_t>(length) >= 1 ? length : 0);
}

void VarText::genPacket(PacketData* data) { data->addText(value.get()); }

void VarText::walk(FieldWalker& walker) { walker.text(); }

VarText& VarText::operator=(char* v) {
    set(v);
    return *this;
}

VarText& VarText::operator=(const char* v) {
    set(v);
    return *this;
}

void VarText::set(char* v) { value = static_cast<const char*>(v); }

void VarText::set(const char* v) { value = v; }

// ---- VarBool ----

VarBool::VarBool() { value = "0"; }

VarBool& VarBool::operator=(bool v) {
    set(v);
    return *this;
}

// False is stored as "2", unlike the constructor's "0"; getBool reads both as false, but the coded
// text differs.
void VarBool::set(bool v) { value = v ? "1" : "2"; }

bool VarBool::getBool() {
    const char* text = value.get();
    return text != nullptr && text[0] == '1';
}

// ---- VarInt ----

void VarInt::setData(PacketData* data) { value = data->nextInt16(); }

void VarInt::genPacket(PacketData* data) { data->addInt16(value); }

void VarInt::walk(FieldWalker& walker) { walker.fixed(2); }

VarInt& VarInt::operator=(short v) {
    value = v;
    return *this;
}

VarInt& VarInt::operator=(long v) {
    // Keeps the low 16 bits: 70000 becomes 4464 and 40000 becomes -25536.
    value = static_cast<INT16>(static_cast<uint16_t>(static_cast<unsigned long>(v) & 0xFFFFu));
    return *this;
}

// ---- VarLong ----

void VarLong::setData(PacketData* data) { value = data->nextInt32(); }

void VarLong::genPacket(PacketData* data) { data->addInt32(value); }

void VarLong::walk(FieldWalker& walker) { walker.fixed(4); }

VarLong& VarLong::operator=(long v) {
    value = static_cast<INT32>(static_cast<uint32_t>(static_cast<unsigned long>(v) & 0xFFFFFFFFu));
    return *this;
}

VarLong& VarLong::operator=(unsigned long v) {
    // Values above the signed range keep their bit pattern: 3000000000 is stored as -1294967296
    // and goes out as the same four bytes.
    value = static_cast<INT32>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
    return *this;
}

// ---- VarLongLong ----

void VarLongLong::setData(PacketData* data) {
    // The low word travels first, though each word is itself big-endian; genPacket must keep the
    // same order.
    lowValue = data->nextInt32();
    highValue = data->nextInt32();
}

void VarLongLong::walk(FieldWalker& walker) { walker.fixed(8); }

void VarLongLong::genPacket(PacketData* data) {
    data->addInt32(lowValue);
    data->addInt32(highValue);
}

VarLongLong& VarLongLong::operator=(long v) {
    lowValue = static_cast<INT32>(static_cast<uint32_t>(static_cast<unsigned long>(v) & 0xFFFFFFFFu));
    return *this;
}

VarLongLong& VarLongLong::operator=(unsigned long v) {
    set(static_cast<long long>(v));
    return *this;
}

void VarLongLong::set(long long v) {
    unsigned long long u = static_cast<unsigned long long>(v);
    lowValue = static_cast<INT32>(static_cast<uint32_t>(u & 0xFFFFFFFFull));
    highValue = static_cast<INT32>(static_cast<uint32_t>(u >> 32));
}

long long VarLongLong::get() {
    // Both halves pass through uint32_t so that a negative lowValue isn't sign-extended over the
    // high half: high 1 with low -1 gives 8589934591.
    unsigned long long u = (static_cast<unsigned long long>(static_cast<uint32_t>(highValue)) << 32) |
                           static_cast<uint32_t>(lowValue);
    return static_cast<long long>(u);
}

// ---- VarBinary ----

void VarBinary::forget() {
    // Leaves value alone, so a caller that changes modes must also replace or clear it; genPacket
    // and get prefer value to anything else.
    lent = nullptr;
    lentLength = 0;
    sink = nullptr;
    sinkCapacity = 0;
    view.buffer = nullptr;
    view.length = 0;
}

void VarBinary::setData(PacketData* data) {
    // Without a receive buffer the field takes its own block from the payload. With one, the
    // buffer stays set afterwards, so a later read fills the same memory.
    if (sink == nullptr) {
        forget();
        value = data->nextBinary();
        return;
    }
    // Cleared before reading, so that a missing block makes get() return null instead of the
    // previous bytes.
    value = nullptr;
    view.buffer = nullptr;
    view.length = 0;
    const byte* bytes = nullptr;
    size_t length = 0;
    if (data->nextBinaryView(&bytes, &length)) {
        // A block larger than the buffer is cut: 100 bytes into a capacity of 64 leave a view of
        // 64.
        size_t n = length < sinkCapacity ? length : sinkCapacity;
        if (n > 0) {
            memcpy(sink, bytes, n);
            view.buffer = sink;
            view.length = n;
        }
    }
}

void VarBinary::walk(FieldWalker& walker) { walker.block(); }

void VarBinary::genPacket(PacketData* data) {
    olvo::byteArr* bytes = value.getPtr();
    if (bytes != nullptr)
        data->addBinary(bytes->buffer, bytes->length);
    else if (lent != nullptr)
        data->addBinary(const_cast<byte*>(lent), lentLength);
    else
        data->addBinary(nullptr, 0);
}

// As PacketData::addBinary codes it: the 32-bit length word, then the bytes
// when that word is positive.
size_t VarBinary::codedSize() {
    // Must choose its source as genPacket does, value before lent. A 10-byte block counts 14; a
    // null or empty one counts 4.
    olvo::byteArr* bytes = value.getPtr();
    const byte* p = bytes != nullptr ? bytes->buffer : lent;
    size_t n = bytes != nullptr ? bytes->length : lentLength;
    return 4 + (p != nullptr && static_cast<INT32>(n) >= 1 ? n : 0);
}

void VarBinary::set(byte* v, size_t length) {
    // Copied first: v may be the field's own view.
    olvo::byteArr* copy = v != nullptr ? new olvo::byteArr(v, length) : nullptr;
    forget();
    value = copy;
}

void VarBinary::set(olvo::byteArrRef* v) {
    if (v == nullptr)
        set(static_cast<byte*>(nullptr), 0);
    else
        set(v->buffer, v->length);
}

// Nothing is copied: the memory must stay valid and unchanged until the field has been framed and
// get()'s result is no longer used.
void VarBinary::lend(const byte* v, size_t length) {
    forget();
    value = nullptr;
    if (v == nullptr)
        return;
    lent = v;
    lentLength = length;
    view.buffer = const_cast<byte*>(v);
    view.length = length;
}

// Call before the response is read. A null buffer returns the field to keeping its own block,
// since setData tests sink.
void VarBinary::receiveInto(byte* into, size_t capacity) {
    forget();
    value = nullptr;
    sink = into;
    sinkCapacity = into != nullptr ? capacity : 0;
}

olvo::byteArrRef* VarBinary::get() {
    olvo::byteArr* bytes = value.getPtr();
    if (bytes != nullptr)
        return bytes->getSimple();
    // The result points at the field's own view, so a later set, lend, receiveInto or setData
    // changes what it shows.
    return view.buffer != nullptr ? &view : nullptr;
}

// ---- VarStruct ----

VarStruct::~VarStruct() {}

void VarStruct::setData(PacketData* data) {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr)
            member->setData(data);
    }
}

void VarStruct::walk(FieldWalker& walker) {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr && !walker.cut()) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr)
            member->walk(walker);
    }
}

void VarStruct::genPacket(PacketData* data) {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr)
            member->genPacket(data);
    }
}

// Stops at the first member that doesn't fit; a structure without members fits.
bool VarStruct::fits() {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr && !member->fits())
            return false;
    }
    return true;
}

size_t VarStruct::codedSize() {
    size_t n = 0;
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr)
            n += member->codedSize();
    }
    return n;
}

void VarStruct::addVar(Var* varInstance, const char* name) {
    // This list fixes the wire order, while the name map serves only lookup by name. Both hold the
    // same pointer, so the member must stay at its address while the structure is in use.
    vars.add(varInstance);
    varNames.put(olvo::newString(name), varInstance);
}

Var* VarStruct::get(const char* name) { return varNames.get(const_cast<char*>(name)); }

Var* VarStruct::getIndex(size_t i) { return vars.getAt(i); }

} // namespace drelTransfer
