// Typed fields of a message.
//
// Every field writes exactly its own coding into a request payload
// (genPacket) and reads exactly its own coding back from a response payload
// (setData). A field that finds the payload ended takes its empty value: 0,
// "" for a text, false for a bool, no bytes, no elements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FieldWalker.h"
#include "PacketData.h"
#include "olvo/array.h"
#include "olvo/hash.h"
#include "olvo/list.h"
#include "olvo/smartptr.h"
#include "olvo/string.h"

namespace drelTransfer {

enum _tagVarType {
    varText = 1,
    varBool = 2,
    varInt16 = 3,
    varInt = 3,
    varInt32 = 4,
    varLong = 4,
    varBinary = 5,
    varByte = 5,
    varInt64 = 6,
    varLongLong = 6,
    varStruct = 7,
    varArray = 8,
};
typedef _tagVarType VarType;

class Var {
public:
    Var() {}
    virtual ~Var() {}

    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    // Reads the field at the payload's read position.
    virtual void setData(PacketData* data) = 0;
    // Appends the field's coding to the payload.
    virtual void genPacket(PacketData* data) = 0;
    // Moves the walker past the coding setData would read (nothing is read
    // into the field).
    virtual void walk(FieldWalker& walker) = 0;
    virtual VarType type() = 0;
    // Whether the field's coding carries its value whole: false for a text
    // longer than PacketData::maxTextLength, or a group holding one.
    virtual bool fits() { return true; }
    // The length of the coding genPacket appends: a frame is given this
    // much room before its fields are written (0: not known in advance).
    virtual size_t codedSize() { return 0; }
};

// A text; no text (null) until set. Sent as an empty text while it has none.
class VarText : public Var {
public:
    VarText() {}
    ~VarText() override {}

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varText; }
    bool fits() override { return value.length() <= PacketData::maxTextLength; }
    size_t codedSize() override;

    virtual VarText& operator=(char* value);
    virtual VarText& operator=(const char* value);

    void set(char* value);
    void set(const char* value);
    char* get() { return value.get(); }
    operator char*() { return value.get(); }
    operator char const*() { return value.get(); }
    bool isEmpty() { return value.isEmpty(); }

    olvo::string value;
};

// A bool carried as a text: "1" true, "2" false, "0" never set.
class VarBool : public VarText {
public:
    VarBool();
    ~VarBool() override {}

    VarType type() override { return varBool; }

    using VarText::operator=;
    virtual VarBool& operator=(bool value);

    using VarText::set;
    void set(bool value);
    // True exactly when the text begins with "1".
    bool getBool();
    operator bool() { return getBool(); }
};

// A signed 16-bit integer.
class VarInt : public Var {
public:
    VarInt() : value(0) {}
    ~VarInt() override {}

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varInt; }
    size_t codedSize() override { return 2; }

    virtual VarInt& operator=(short v);
    virtual VarInt& operator=(long v);
    VarInt& operator=(int v) { return operator=(static_cast<long>(v)); }

    void set(short v) { value = v; }
    short get() { return value; }
    operator int() { return value; }

    INT16 value;
};

// A signed 32-bit integer.
class VarLong : public Var {
public:
    VarLong() : value(0) {}
    ~VarLong() override {}

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varLong; }
    size_t codedSize() override { return 4; }

    virtual VarLong& operator=(long v);
    virtual VarLong& operator=(unsigned long v);
    VarLong& operator=(int v) { return operator=(static_cast<long>(v)); }

    void set(int v) { value = v; }
    int get() { return value; }
    operator int() { return value; }
    operator long() { return value; }

    INT32 value;
};

// A 64-bit number carried as two 32-bit integers, the low word first.
class VarLongLong : public Var {
public:
    VarLongLong() : lowValue(0), highValue(0) {}
    ~VarLongLong() override {}

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varLongLong; }
    size_t codedSize() override { return 8; }

    // Takes the low 32 bits only; the high word keeps its value.
    virtual VarLongLong& operator=(long v);
    // Takes all 64 bits.
    virtual VarLongLong& operator=(unsigned long v);

    void set(long long v);
    long long get();
    INT32 getLow() { return lowValue; }
    INT32 getHigh() { return highValue; }
    operator long long() { return get(); }

    INT32 lowValue;
    INT32 highValue;
};

// A binary block; empty (no array) until set or received.
//
// The data path moves its bytes without a copy of the field's own: lend()
// sends the caller's bytes as they are, receiveInto() has the next response
// put its bytes straight into the caller's buffer.
class VarBinary : public Var {
public:
    VarBinary() : lent(nullptr), lentLength(0), sink(nullptr), sinkCapacity(0) {}
    ~VarBinary() override {}

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varBinary; }
    size_t codedSize() override;

    // A copy of length bytes; a null value empties the field.
    void set(byte* value, size_t length);
    void set(olvo::byteArrRef* value);
    // The field's bytes are the length bytes at value, not copied.
    // Borrowed: they must stay unchanged until the request has been built.
    void lend(const byte* value, size_t length);
    // The next response's bytes go to into, at most capacity of them (the
    // rest are dropped); get() then views them there. Borrowed: into must
    // stay valid until the response has been read.
    void receiveInto(byte* into, size_t capacity);
    // A view of the field's bytes (owned by the field, or the lent or
    // receiving buffer); null when empty.
    olvo::byteArrRef* get();

    olvo::smartPtr<olvo::byteArr> value;

private:
    void forget();

    const byte* lent;
    size_t lentLength;
    byte* sink;
    size_t sinkCapacity;
    olvo::byteArrRef view;   // the lent or received bytes
};
typedef VarBinary VarByte;

// An ordered group of fields; its coding is its members' codings in order.
// The members belong to the derived class; the names are copied.
class VarStruct : public Var {
public:
    VarStruct() {}
    ~VarStruct() override;

    void setData(PacketData* data) override;
    void genPacket(PacketData* data) override;
    void walk(FieldWalker& walker) override;
    VarType type() override { return varStruct; }
    bool fits() override;
    size_t codedSize() override;

    void addVar(Var* varInstance, const char* name);
    Var* get(const char* name);
    Var* getIndex(size_t i);

    olvo::vector<Var*, false> vars;
    olvo::hash<char*, Var*, true, false, false, 1000> varNames;
};

// A counted array of T, a VarStruct with a default constructor that adds its
// members. The array owns its elements.
template <class T>
class VarArray : public Var {
public:
    VarArray() : arrPos(nullptr) {}
    ~VarArray() override {}

    // Reads the 32-bit count, then one element per count while the payload
    // has bytes for it: creation stops once the payload has ended, so the
    // count cannot make the array grow past what was received.
    void setData(PacketData* data) override {
        INT32 count = data->nextInt32();
        for (INT32 i = 0; i < count; ++i) {
            int64_t before = data->remaining();
            if (before <= 0)
                break;
            T* element = new T();
            element->setData(data);
            if (data->remaining() == before) {
                delete element;
                break;
            }
            arr.add(element);
        }
    }

    void genPacket(PacketData* data) override {
        data->addInt32(static_cast<INT32>(arr.getCount()));
        olvo::vectPos pos = arr.getFirstPos();
        while (pos != nullptr) {
            T* element = arr.getNext(&pos);
            if (element != nullptr)
                element->genPacket(data);
        }
    }

    // The count, then every element it announces: an element the payload
    // does not hold whole cuts the walk.
    void walk(FieldWalker& walker) override {
        INT32 count = walker.int32();
        for (INT32 i = 0; i < count && !walker.cut(); ++i) {
            size_t before = walker.position();
            T element;
            element.walk(walker);
            if (walker.position() == before)
                break;
        }
    }

    VarType type() override { return varArray; }
    bool fits() override {
        olvo::vectPos pos = arr.getFirstPos();
        while (pos != nullptr) {
            T* element = arr.getNext(&pos);
            if (element != nullptr && !element->fits())
                return false;
        }
        return true;
    }
    size_t codedSize() override {
        size_t n = 4;
        olvo::vectPos pos = arr.getFirstPos();
        while (pos != nullptr) {
            T* element = arr.getNext(&pos);
            if (element != nullptr)
                n += element->codedSize();
        }
        return n;
    }

    T* getFirst() {
        arrPos = arr.getFirstPos();
        return arr.getNext(&arrPos);
    }
    T* getNext() { return arr.getNext(&arrPos); }

    // Appends an element and takes it over.
    void add(T* element) { arr.add(element); }
    void remove(size_t i) {
        olvo::vectPos pos = arr.getFirstPos();
        for (size_t n = 0; pos != nullptr && n < i; ++n)
            pos = pos->next;
        if (pos != nullptr) {
            if (pos == arrPos)
                arrPos = pos->next;
            arr.removeAt(pos);
        }
    }
    size_t size() { return arr.getCount(); }

    olvo::vector<T*, true> arr;
    olvo::vectPos arrPos;
};

} // namespace drelTransfer
