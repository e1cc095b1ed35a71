// olvo::json: an ordered JSON object, built with add() and written with
// getDoc(), or parsed from text with generate() and read with path getters.
//
// Values are texts (jotString), bare literals such as numbers, true and false
// (jotValue), nested objects (olvo::json) and arrays (olvo::json::array).
// Members keep the order of their first insertion; adding a key again keeps
// its place and replaces its value. A member may have no value object at
// all: that is how the parser keeps the literal null, and how it is written.
//
// Ownership: an object owns its keys and values, an array its elements;
// add() takes over the value handed to it. getDoc() returns a pool string
// (olvo::g_rav); get() returns the object's own text.
//
// Writing (getDoc): compact text, no blanks; inside keys and values a
// backslash is written as two, line feed, tab and carriage return as \n, \t
// and \r, and inside values a double quote as \"; every other byte is copied
// as it is.
//
// Parsing (generate): lenient. Only a text that is NULL, empty or does not
// start with '{' (after blanks) is refused; anything else gives whatever
// members could be read. Nesting deeper than maxDepth levels is refused as
// a whole, so a hostile text cannot exhaust the stack.
//
// Paths: get("a:b[1]:c") walks member object a, the element 1 of its array
// member b and returns the text of member c of that element.
#ifndef OLVO_JSON_H
#define OLVO_JSON_H

#include <cstddef>

#include "olvo/array.h"
#include "olvo/hash.h"
#include "olvo/list.h"
#include "olvo/string.h"

namespace olvo {

class jsonObject {
public:
    enum joType { jotString = 0, jotValue = 1, jotObject = 2, jotArray = 3 };

    jsonObject();                              // no text, jotString
    jsonObject(const char* text, bool isValue); // a copy of text (NULL stays NULL)
    jsonObject(int n);                         // "%ld", jotValue
    jsonObject(long n);                        // "%ld", jotValue
    jsonObject(bool b);                        // "true" or "false", jotValue
    jsonObject(long long n);                   // "%lld", jotValue
    jsonObject(double d);                      // "%f", jotValue
    // A text alone would silently become a boolean: say string or literal.
    jsonObject(const char* text) = delete;
    virtual ~jsonObject();

    virtual joType objType();
    // The value's text, owned by the object; NULL for containers.
    char* get() { return p; }

    char* p;       // owned, new[]
    joType oType;

private:
    jsonObject(const jsonObject&) = delete;
    jsonObject& operator=(const jsonObject&) = delete;
};

class json : public jsonObject {
public:
    class array : public jsonObject {
    public:
        array();
        // Deletes every element.
        virtual ~array();
        virtual joType objType();

        // Appends; the array takes ownership.
        void add(jsonObject* element);
        // Element i when it is an object (resp. an array); NULL otherwise
        // and past the end. The array keeps ownership.
        json* getJson(unsigned long i);
        array* getArray(unsigned long i);
        // Element i whatever it is; NULL past the end.
        jsonObject* getAt(unsigned long i);
        size_t size();
        // Takes the element out of the list; the caller owns it then.
        void remove(jsonObject* element);

        list<jsonObject*, jsonObject*> objList; // owned elements in order
    };

    // Deepest nesting of objects and arrays that generate() accepts.
    static constexpr int maxDepth = 64;

    json();
    // Filled by generate(text); empty when the text is refused.
    json(const char* text);
    virtual ~json();
    virtual joType objType();

    // ---- building ----
    void add(const char* key, jsonObject* value); // takes ownership; value may be NULL (null)
    void add(const char* key, char* text);        // jotString
    void add(const char* key, const char* text);  // jotString
    void add(const char* key, int n);
    void add(const char* key, long n);
    void add(const char* key, long long n);
    void add(const char* key, double d);
    void add(const char* key, bool b);
    void remove(const char* key);
    void reset();

    bool isEmpty();
    size_t getKeyCount();
    char* getKey(unsigned long i);
    // New arrays (the caller deletes them) of the keys or of the value texts
    // in insertion order; a missing value or a container gives an empty entry.
    strArr* getKeyArray();
    strArr* getValueArray();

    // The compact JSON text, as a pool string.
    char* getDoc();

    // ---- parsing ----
    bool generate(const char* text);
    bool generate(typeArr<unsigned char, true>* bytes);

    // ---- reading ----
    // The text at a key or path; defaultValue when the member is missing or
    // null; NULL for a container or a missing array element on the way.
    char* get(const char* key, const char* defaultValue);
    int getInt(const char* key, int defaultValue);
    long getLong(const char* key, long defaultValue);
    long long getLongLong(const char* key, long long defaultValue);
    double getDouble(const char* key, double defaultValue);
    // True exactly for the text "true" in any case.
    bool getBool(const char* key, bool defaultValue);
    size_t getArraySize(const char* key);
    json* getSubset(const char* key);
    array* getSubArray(const char* key);
    json* getSubset(const char* arrayKey, int index);

    // ---- debugging display ----
    // The listing with all contents, as a pool string.
    char* getDisplay();
    // Writes the listing to standard output; with a title its detail follows
    // displayAllDetails (0 nothing, 1 header, 2 members, 3 and more contents).
    void displayAll(const char* title);
    static void setDisplayAllDetail(int level) { displayAllDetails = level; }

    // ---- parser steps (each returns a new text or list the caller deletes) ----
    // Drops CR, LF and tab outside strings and turns commas there into blanks.
    static char* removeGabage(const char* text);
    // Cuts a text into tokens; NULL when there is none.
    static strArr* getTokens(const char* text);
    // Decodes backslash escapes (\u, \x, \", \a \b \f \n \r \t \v, \<byte>).
    static char* applyEscape(const char* text);
    // A copy without the outer pair cStart...cEnd when it has one.
    static char* removeBrace(const char* data, char cStart, char cEnd, bool ignorePair);
    // Whether the whole text is one balanced group opened and closed by these.
    static bool isBraceString(const char* text, char open, char close);

    // key -> value; owns the keys (new[] copies) and the values.
    hash<char*, jsonObject*, true, true, false, 1000> props;
    // The key texts of props in order of first insertion; not owned.
    list<char*, char*> keyTable;
    // The last text generate() refused; empty otherwise.
    string latestWrongPacket;
    static int displayAllDetails;

protected:
    void _getDoc(bytebuf* buf, bool needComma);
    // Finds the member, or NULL; `present` says whether the key exists.
    jsonObject* member(const char* key, bool* present);
    // Walks every part of a path but the last; NULL when the way is broken,
    // with *brokenAtElement telling a missing array element from a missing object.
    json* walk(strArr* parts, bool* brokenAtElement);

    struct parseState {
        int depth;
        bool tooDeep;
    };
    static void subProcess(json* target, strArr* tokens, parseState* state);
    static void subProcess(array* target, strArr* tokens, parseState* state);
    static strArr* innerTokens(const string* token);

    static void putArray(bytebuf* buf, array* arr);
    static void putElement(bytebuf* buf, jsonObject* element);
    void displayMembers(string& out, int level, bool contents);
    static void displayArray(array* arr, string& out, int level);

private:
    json(const json&) = delete;
    json& operator=(const json&) = delete;
};

} // namespace olvo

#endif // OLVO_JSON_H
