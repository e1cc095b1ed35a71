#include "Var.h"

#include <cstring>

#include "olvo/strfunc.h"

namespace drelTransfer {

// ---- VarText ----

void VarText::setData(PacketData* data) {
    olvo::smartPtr<olvo::byteArr> bytes(data->nextText());
    if (bytes.getPtr() == nullptr) {
        value = "";
        return;
    }
    // The text ends at its first zero byte, if it has one.
    const char* text = reinterpret_cast<const char*>(bytes->buffer);
    const void* zero = memchr(text, 0, bytes->length);
    size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : bytes->length;
    value = olvo::string(text, static_cast<unsigned int>(length));
}

void VarText::genPacket(PacketData* data) { data->addText(value.get()); }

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

void VarBool::set(bool v) { value = v ? "1" : "2"; }

bool VarBool::getBool() {
    const char* text = value.get();
    return text != nullptr && text[0] == '1';
}

// ---- VarInt ----

void VarInt::setData(PacketData* data) { value = data->nextInt16(); }

void VarInt::genPacket(PacketData* data) { data->addInt16(value); }

VarInt& VarInt::operator=(short v) {
    value = v;
    return *this;
}

VarInt& VarInt::operator=(long v) {
    value = static_cast<INT16>(static_cast<uint16_t>(static_cast<unsigned long>(v) & 0xFFFFu));
    return *this;
}

// ---- VarLong ----

void VarLong::setData(PacketData* data) { value = data->nextInt32(); }

void VarLong::genPacket(PacketData* data) { data->addInt32(value); }

VarLong& VarLong::operator=(long v) {
    value = static_cast<INT32>(static_cast<uint32_t>(static_cast<unsigned long>(v) & 0xFFFFFFFFu));
    return *this;
}

VarLong& VarLong::operator=(unsigned long v) {
    value = static_cast<INT32>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
    return *this;
}

// ---- VarLongLong ----

void VarLongLong::setData(PacketData* data) {
    lowValue = data->nextInt32();
    highValue = data->nextInt32();
}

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
    unsigned long long u = (static_cast<unsigned long long>(static_cast<uint32_t>(highValue)) << 32) |
                           static_cast<uint32_t>(lowValue);
    return static_cast<long long>(u);
}

// ---- VarBinary ----

void VarBinary::setData(PacketData* data) { value = data->nextBinary(); }

void VarBinary::genPacket(PacketData* data) {
    olvo::byteArr* bytes = value.getPtr();
    if (bytes != nullptr)
        data->addBinary(bytes->buffer, bytes->length);
    else
        data->addBinary(nullptr, 0);
}

void VarBinary::set(byte* v, size_t length) {
    if (v == nullptr)
        value = nullptr;
    else
        value = new olvo::byteArr(v, length);
}

void VarBinary::set(olvo::byteArrRef* v) {
    if (v == nullptr)
        value = nullptr;
    else
        set(v->buffer, v->length);
}

olvo::byteArrRef* VarBinary::get() {
    olvo::byteArr* bytes = value.getPtr();
    return bytes != nullptr ? bytes->getSimple() : nullptr;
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

void VarStruct::genPacket(PacketData* data) {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr)
            member->genPacket(data);
    }
}

bool VarStruct::fits() {
    olvo::vectPos pos = vars.getFirstPos();
    while (pos != nullptr) {
        Var* member = vars.getNext(&pos);
        if (member != nullptr && !member->fits())
            return false;
    }
    return true;
}

void VarStruct::addVar(Var* varInstance, const char* name) {
    vars.add(varInstance);
    varNames.put(olvo::newString(name), varInstance);
}

Var* VarStruct::get(const char* name) { return varNames.get(const_cast<char*>(name)); }

Var* VarStruct::getIndex(size_t i) { return vars.getAt(i); }

} // namespace drelTransfer
