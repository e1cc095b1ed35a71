// olvo::json: value model, building and the compact writer.
#include "olvo/json.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "olvo/strfunc.h"

namespace olvo {

// Read only by displayAll() when it has a title: below 1 nothing is added, 1 gives the title line,
// 2 adds the members, and 3 or more also opens nested objects and arrays.
int json::displayAllDetails = 0;

// ---- jsonObject ------------------------------------------------------------

jsonObject::jsonObject() : p(nullptr), oType(jotString) {}

// The text is copied, so the caller keeps its own buffer. A null text stays a null p, and isValue
// decides whether the writer puts quotes around it.
jsonObject::jsonObject(const char* text, bool isValue)
    : p(text == nullptr ? nullptr : newString(text)), oType(isValue ? jotValue : jotString) {}

// Numbers are kept as text, formatted once here. The jotValue type is what makes the writer leave
// them unquoted.
jsonObject::jsonObject(int n) : p(newFormatString("%ld", static_cast<long>(n))), oType(jotValue) {}

jsonObject::jsonObject(long n) : p(newFormatString("%ld", n)), oType(jotValue) {}

jsonObject::jsonObject(bool b) : p(newFormatString("%s", b ? "true" : "false")), oType(jotValue) {}

jsonObject::jsonObject(long long n) : p(newFormatString("%lld", n)), oType(jotValue) {}

// The %f format keeps six digits after the point, so 0.5 is stored as 0.500000 and anything
// smaller than half a millionth as zero.
jsonObject::jsonObject(double d) : p(newFormatString("%f", d)), oType(jotValue) {}

// p belongs to this object. Pointers handed out by json::get() point at the same buffer and end
// with it.
jsonObject::~jsonObject() {
    delete[] p;
    p = nullptr;
}

jsonObject::joType jsonObject::objType() { return oType; }

// ---- json::array -------------------------------------------------------------

json::array::array() {}

json::array::~array() { objList.removeAll<true>(); }

jsonObject::joType json::array::objType() { return jotArray; }

// A null element is accepted and keeps its position; the writer puts null for it.
void json::array::add(jsonObject* element) { objList.addTail(element); }

jsonObject* json::array::getAt(unsigned long i) { return objList.getAt(i); }

// The objType() test is what makes the static_cast valid; an element that is not an object gives
// null.
json* json::array::getJson(unsigned long i) {
    jsonObject* o = objList.getAt(i);
    return o != nullptr && o->objType() == jotObject ? static_cast<json*>(o) : nullptr;
}

json::array* json::array::getArray(unsigned long i) {
    jsonObject* o = objList.getAt(i);
    return o != nullptr && o->objType() == jotArray ? static_cast<array*>(o) : nullptr;
}

size_t json::array::size() { return objList.getCount(); }

void json::array::remove(jsonObject* element) { objList.remove(element); }

// ---- json: building ----------------------------------------------------------

json::json() {}

json::json(const char* text) { generate(text); }

json::~json() {
    // The list goes first because its entries are the very key pointers that add() gave to props.
    keyTable.removeAll<false>();
    props.removeAll();
}

jsonObject::joType json::objType() { return jotObject; }

// keyTable keeps the order of insertion and props finds the value. Adding a known key swaps only
// its value, so the key keeps its place: adding a, b and then a again writes a first, with its
// second value. A null key is filed under the empty name.
void json::add(const char* key, jsonObject* value) {
    if (key == nullptr)
        key = "";
    char* k = const_cast<char*>(key);
    if (props.exist(k)) {
        props.replace(k, value);
        return;
    }
    // One copy of the key serves both containers, so an entry must always be added to, or taken
    // from, the two together.
    char* copy = newString(key);
    props.put(copy, value);
    keyTable.addTail(copy);
}

// Text is stored as jotString and therefore quoted on output: adding "5" writes "5" with its
// quotes, while adding the int 5 writes a bare 5.
void json::add(const char* key, char* text) { add(key, new jsonObject(text, false)); }

void json::add(const char* key, const char* text) { add(key, new jsonObject(text, false)); }

void json::add(const char* key, int n) { add(key, new jsonObject(static_cast<long>(n))); }

void json::add(const char* key, long n) { add(key, new jsonObject(n)); }

void json::add(const char* key, long long n) { add(key, new jsonObject(n)); }

void json::add(const char* key, double d) { add(key, new jsonObject(d)); }

void json::add(const char* key, bool b) { add(key, new jsonObject(b)); }

// The key is dropped from the list before props, as in the destructor. An unknown key leaves the
// list as it is.
void json::remove(const char* key) {
    if (key == nullptr)
        return;
    for (position pos = keyTable.getHeadPosition(); pos != nullptr; pos = pos->next) {
        char* k = static_cast<char*>(pos->pData);
        // Contents are compared, not pointers, because the list holds the copy made by add().
        if (std::strcmp(k, key) == 0) {
            keyTable.removeAt(pos);
            // Leaving the loop here keeps it from reading pos->next of a node just removed; add()
            // lists a key once, so there is no second match to find.
            break;
        }
    }
    props.remove(const_cast<char*>(key));
}

void json::reset() {
    keyTable.removeAll<false>();
    props.removeAll();
}

bool json::isEmpty() { return keyTable.getCount() == 0; }

size_t json::getKeyCount() { return keyTable.getCount(); }

char* json::getKey(unsigned long i) { return keyTable.getAt(i); }

// Keys come in insertion order, in a new array that the caller has to delete.
strArr* json::getKeyArray() {
    strArr* keys = new strArr(keyTable.getCount());
    keyTable.toClassArr(keys);
    return keys;
}

// Slot i belongs to key i of getKeyArray(). Objects, arrays and null members leave their slot
// unset instead of being skipped, so that the two arrays stay aligned.
strArr* json::getValueArray() {
    strArr* values = new strArr(keyTable.getCount());
    size_t i = 0;
    for (position pos = keyTable.getHeadPosition(); pos != nullptr; pos = pos->next, ++i) {
        jsonObject* v = props.get(static_cast<char*>(pos->pData));
        if (v != nullptr && (v->objType() == jotString || v->objType() == jotValue))
            *values->ref(i) = v->p;
    }
    return values;
}

// ---- json: writer --------------------------------------------------------------

namespace {

// Appends text with backslash, line feed, tab and carriage return escaped,
// and double quotes too when `quotes` is set. NULL appends nothing.
void putEscaped(bytebuf* buf, const char* text, bool quotes) {
    if (text == nullptr)
        return;
    for (const char* s = text; *s != 0; ++s) {
        switch (*s) {
        case '\\': buf->put("\\\\"); break;
        case '\n': buf->put("\\n"); break;
        case '\t': buf->put("\\t"); break;
        case '\r': buf->put("\\r"); break;
        case '"':
            if (quotes)
                buf->put("\\\"");
            else
                buf->put('"');
            break;
        // The cast keeps bytes above 127 from turning negative where char is signed; they pass
        // through unchanged, so UTF-8 text survives.
        default: buf->put(static_cast<unsigned char>(*s)); break;
        }
    }
}

void putKey(bytebuf* buf, const char* key) {
    buf->put('"');
    putEscaped(buf, key, false);
    buf->put("\":");
}

} // namespace

// "[...]" of the array's elements.
void json::putArray(bytebuf* buf, array* arr) {
    buf->put('[');
    // A comma goes before each element except the first, so an empty array comes out as [] and no
    // comma trails.
    bool first = true;
    for (position pos = arr->objList.getHeadPosition(); pos != nullptr; pos = pos->next) {
        if (!first)
            buf->put(',');
        first = false;
        // putElement() calls back here for an array inside an array, so the call stack grows with
        // the nesting.
        putElement(buf, static_cast<jsonObject*>(pos->pData));
    }
    buf->put(']');
}

// One array element: an object in braces, an array in brackets, a text in
// quotes, a literal as it is.
void json::putElement(bytebuf* buf, jsonObject* element) {
    if (element == nullptr) {
        buf->put("null");
        return;
    }
    switch (element->objType()) {
    case jsonObject::jotObject:
        buf->put('{');
        // _getDoc() writes members only, so the braces come from its caller, and false starts a
        // fresh comma count for the inner object.
        static_cast<json*>(element)->_getDoc(buf, false);
        buf->put('}');
        break;
    case jsonObject::jotArray:
        putArray(buf, static_cast<json::array*>(element));
        break;
    case jsonObject::jotValue:
        putEscaped(buf, element->p, true);
        break;
    case jsonObject::jotString:
    default:
        buf->put('"');
        putEscaped(buf, element->p, true);
        buf->put('"');
        break;
    }
}

// Writes the members in keyTable order without the outer braces. Passing needComma as true lets
// the output continue a member list already begun in the buffer.
void json::_getDoc(bytebuf* buf, bool needComma) {
    for (position pos = keyTable.getHeadPosition(); pos != nullptr; pos = pos->next) {
        char* key = static_cast<char*>(pos->pData);
        if (needComma)
            buf->put(',');
        needComma = true;
        putKey(buf, key);
        jsonObject* value = props.get(key);
        // A member added with a null value is still listed in keyTable, so its key is written with
        // null rather than left out.
        if (value == nullptr) {
            buf->put("null");
            continue;
        }
        switch (value->objType()) {
        case jotString:
            buf->put('"');
            putEscaped(buf, value->p, true);
            buf->put('"');
            break;
        case jotValue:
            putEscaped(buf, value->p, true);
            break;
        case jotObject:
            buf->put('{');
            static_cast<json*>(value)->_getDoc(buf, false);
            buf->put('}');
            break;
        case jotArray:
            putArray(buf, static_cast<array*>(value));
            break;
        }
    }
}

// The outer braces are added here, which makes an object without members come out as {}.
char* json::getDoc() {
    bytebuf buf(1024);
    buf.put('{');
    _getDoc(&buf, false);
    buf.put('}');
    return g_rav[buf.getEx()];
}

// ---- json: debugging display -----------------------------------------------------

namespace {

void appendLine(string& out, const char* format, ...) OLVO_PRINTF(2, 3);

void appendLine(string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatting uses up a va_list, so the measuring pass works on a copy and args stays fresh for
    // the real one.
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        // The measured length leaves out the closing zero: "abc" measures 3 and needs 4 bytes.
        char* text = new char[static_cast<size_t>(n) + 1];
        vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
        out += text;
        delete[] text;
    }
    va_end(args);
}

string indentOf(int level) {
    string tabs("", 0);
    for (int i = 0; i < level; ++i)
        tabs += '\t';
    return tabs;
}

} // namespace

// Each element gets a line with its index, and nested objects and arrays follow one level deeper.
void json::displayArray(array* arr, string& out, int level) {
    string indent = indentOf(level);
    size_t i = 0;
    for (position pos = arr->objList.getHeadPosition(); pos != nullptr; pos = pos->next, ++i) {
        if (level <= 1)
            appendLine(out, "%s[%zd]\r\n", indent.get(), static_cast<ssize_t>(i));
        else
            appendLine(out, "%s[%ld]\r\n", indent.get(), static_cast<long>(i));
        jsonObject* element = static_cast<jsonObject*>(pos->pData);
        if (element == nullptr)
            continue;
        if (element->objType() == jsonObject::jotObject)
            static_cast<json*>(element)->displayMembers(out, level + 1, true);
        else if (element->objType() == jsonObject::jotArray)
            displayArray(static_cast<json::array*>(element), out, level + 1);
    }
}

// An object without members shows the text that generate() last refused, if there is one. With
// contents false, nested objects and arrays are named but not opened.
void json::displayMembers(string& out, int level, bool contents) {
    if (keyTable.getCount() == 0) {
        appendLine(out, "%s\r\n", latestWrongPacket.get() != nullptr ? latestWrongPacket.get() : "");
        return;
    }
    string indent = indentOf(level);
    for (position pos = keyTable.getHeadPosition(); pos != nullptr; pos = pos->next) {
        char* key = static_cast<char*>(pos->pData);
        jsonObject* value = props.get(key);
        if (value == nullptr) {
            appendLine(out, "%s%s:null\r\n", indent.get(), key);
            continue;
        }
        switch (value->objType()) {
        case jotString:
            appendLine(out, "%s%s:%s\r\n", indent.get(), key, value->p != nullptr ? value->p : "");
            break;
        case jotValue:
            break;
        case jotObject:
            appendLine(out, "%s%s:object\r\n", indent.get(), key);
            if (contents)
                static_cast<json*>(value)->displayMembers(out, level + 1, true);
            break;
        case jotArray:
            appendLine(out, "%s%s:array\r\n", indent.get(), key);
            if (contents)
                displayArray(static_cast<array*>(value), out, level + 1);
            break;
        }
    }
}

char* json::getDisplay() {
    string out("", 0);
    displayMembers(out, 0, true);
    // The local string ends with this method, so its text leaves through makeString() instead of
    // as a bare pointer into it.
    return makeString(out.get());
}

// A null title bypasses displayAllDetails and shows everything, nested contents included.
void json::displayAll(const char* title) {
    string out("", 0);
    if (title == nullptr) {
        displayMembers(out, 0, true);
    } else if (displayAllDetails >= 1) {
        appendLine(out, "JSON: %s\r\n", title);
        if (displayAllDetails >= 2)
            displayMembers(out, 0, displayAllDetails >= 3);
    }
    fputs(out.get(), stdout);
    // Flushing brings the text out at once even when stdout is a pipe or a file and so fully
    // buffered.
    fflush(stdout);
}

} // namespace olvo
