// olvo::json: the lenient parser and the path getters.
//
// The parser works in passes over a text it owns a copy of: cleaning
// (removeGabage), cutting into tokens (getTokens) and building objects and
// arrays from the tokens (subProcess), which opens every brace group by
// tokenizing its inner bytes again. Every pass stops at the end of its text,
// and the nesting of groups is bounded by maxDepth.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <utility>
#include <vector>

#include "olvo/json.h"
#include "olvo/smartptr.h"
#include "olvo/strfunc.h"

namespace olvo {

namespace {

// Tokens of n bytes at s; NULL when there is none.
strArr* tokenize(const char* s, size_t n) {
    // Only positions are collected in the first pass, so the result can be created with its exact
    // size.
    std::vector<std::pair<size_t, size_t> > found; // start, length
    size_t start = 0;
    size_t length = 0;
    int mode = 0; // 0 top, 1 array, 2 object, +10 inside a string
    // Open brackets of the current group's own kind. It is set to 1 at the opener, and the group
    // ends when it is back at 0.
    int depth = 0;
    bool escaped = false;

    // The first byte fixes the start and later ones only lengthen the token, so this must be
    // called for every byte until complete() runs; a byte left out in between would shift the end.
    auto add = [&](size_t i) {
        if (length == 0)
            start = i;
        ++length;
    };
    // Does nothing but reset when no byte was gathered, so a run of spaces makes no empty tokens.
    auto complete = [&]() {
        if (length > 0)
            found.push_back(std::make_pair(start, length));
        length = 0;
    };

    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        // The backslash and the byte after it both stay in the token, but that byte is not
        // examined. An escaped quote therefore cannot end a string, nor an escaped bracket a
        // group.
        if (!escaped && c == '\\') {
            escaped = true;
            add(i);
            continue;
        }
        if (escaped) {
            escaped = false;
            add(i);
            continue;
        }
        switch (mode) {
        case 1:
        case 2: {
            // A whole group becomes one token, to be opened later by innerTokens(). Only its own
            // bracket kind is counted: in {"a":[1]} the square brackets pass as plain bytes.
            add(i);
            char opener = mode == 1 ? '[' : '{';
            char closer = mode == 1 ? ']' : '}';
            if (c == '"') {
                // Mode 11 or 12 remembers the group around the string, so brackets inside it are
                // not counted: {"a":"}"} remains one token.
                mode += 10;
            } else if (c == opener) {
                ++depth;
            } else if (c == closer) {
                --depth;
                if (depth == 0) {
                    complete();
                    mode = 0;
                }
            }
            break;
        }
        case 10:
        case 11:
        case 12:
            add(i);
            if (c == '"') {
                // Only a top-level string is a token of its own. From 11 or 12 the subtraction
                // returns to the group, whose token is still growing.
                if (mode == 10)
                    complete();
                mode -= 10;
            }
            break;
        default:
            // Space is the separator because removeGabage() has already turned the commas between
            // members into spaces.
            if (c == ' ') {
                complete();
            } else if (c == ':') {
                complete();
                // A colon is a token by itself, so "a":1 gives three tokens: "a" with its quotes,
                // the colon, and 1.
                found.push_back(std::make_pair(i, static_cast<size_t>(1)));
            } else if (c == '"') {
                // A quote starts a new token even straight after other text: ab"c" gives ab and
                // "c".
                complete();
                add(i);
                mode = 10;
            } else if (c == '[' || c == '{') {
                complete();
                add(i);
                mode = c == '[' ? 1 : 2;
                depth = 1;
            } else {
                add(i);
            }
            break;
        }
    }
    // A token still open at the end is kept, such as a last number with no space behind it, or a
    // group that was never closed.
    complete();
    // Null, not an empty array, stands for no tokens; the array form of subProcess() uses this to
    // recognise empty groups.
    if (found.empty())
        return nullptr;
    strArr* tokens = new strArr(found.size());
    for (size_t k = 0; k < found.size(); ++k)
        tokens->ref(k)->set(const_cast<char*>(s + found[k].first), static_cast<unsigned int>(found[k].second));
    return tokens;
}

// Colons can be dropped because subProcess() tells keys from values by turns. A quoted ":" still
// has its quotes at this stage and is not skipped.
bool skipped(const char* t) {
    return t == nullptr || t[0] == 0 || std::strcmp(t, ":") == 0 || std::strcmp(t, ",") == 0 ||
           std::strcmp(t, "\n") == 0 || std::strcmp(t, "\r") == 0 || std::strcmp(t, "\t") == 0;
}

// The key or value a token stands for: without its quotes, unescaped.
char* tokenText(const char* t) {
    // With the same mark at both ends removeBrace() makes no pairing check, so a token loses its
    // quotes only if it has them on both sides. The stripped copy is temporary; the caller gets
    // the unescaped one.
    smartPtr<char> bare(json::removeBrace(t, '"', '"', false));
    return json::applyEscape(bare.getPtr());
}

} // namespace

// ---- passes --------------------------------------------------------------------

char* json::removeGabage(const char* text) {
    if (text == nullptr)
        return nullptr;
    size_t n = std::strlen(text);
    // Each input byte gives at most one output byte, so the input length plus the closing zero is
    // enough.
    char* out = new char[n + 1];
    size_t o = 0;
    bool inString = false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        // Escaped quotes never get here, since the backslash branch copies the following byte
        // along; this toggle thus follows only real string ends.
        if (c == '"') {
            inString = !inString;
            out[o++] = c;
        } else if (c == '\\') {
            out[o++] = c;
            if (i + 1 < n)
                out[o++] = text[++i];
        } else if (!inString && (c == '\r' || c == '\n' || c == '\t')) {
            // dropped
        } else if (!inString && c == ',') {
            // Outside strings {"a":1,"b":2} becomes {"a":1 "b":2}, ready for tokenize(). Commas
            // and line breaks inside strings are kept.
            out[o++] = ' ';
        } else {
            out[o++] = c;
        }
    }
    out[o] = 0;
    return out;
}

strArr* json::getTokens(const char* text) {
    if (text == nullptr)
        return nullptr;
    return tokenize(text, std::strlen(text));
}

// Cuts off the first and last byte unchecked, so the caller must have tested the token with
// isBraceString(). {"a":1} is tokenized as "a":1, and {} gives null.
strArr* json::innerTokens(const string* token) {
    const char* t = token->get();
    size_t n = t == nullptr ? 0 : std::strlen(t);
    if (n < 2)
        return nullptr;
    return tokenize(t + 1, n - 2);
}

// True only if the last byte closes the first one. {a} {b} has the right ends, but its first
// closing brace takes the level to -1, so it is not one group.
bool json::isBraceString(const char* text, char open, char close) {
    if (text == nullptr)
        return false;
    size_t n = std::strlen(text);
    if (n < 2 || text[0] != open || text[n - 1] != close)
        return false;
    long level = 0;
    bool inString = false;
    for (size_t i = 1; i + 1 < n; ++i) {
        char c = text[i];
        // An escaped byte counts neither as a quote nor as a bracket.
        if (c == '\\') {
            ++i; // the next byte is passed over
            continue;
        }
        if (c == '"') {
            inString = !inString;
        } else if (!inString) {
            if (c == open)
                ++level;
            else if (c == close && --level < 0)
                return false;
        }
    }
    return level == 0;
}

// Returns a new string in both cases, stripped or not, and null for null. With round brackets
// (a)(b) stays whole, because the first closing mark takes the level below zero; with ignorePair
// set it becomes a)(b.
char* json::removeBrace(const char* data, char cStart, char cEnd, bool ignorePair) {
    if (data == nullptr)
        return nullptr;
    size_t n = std::strlen(data);
    bool strip = n >= 2 && data[0] == cStart && data[n - 1] == cEnd;
    // Equal marks, such as quotes, cannot be counted as opening and closing, so they are stripped
    // without a pairing check.
    if (strip && cStart != cEnd && !ignorePair) {
        long level = 0;
        for (size_t i = 1; strip && i + 1 < n; ++i) {
            bool afterBackslash = data[i - 1] == '\\';
            if (afterBackslash)
                continue;
            if (data[i] == cStart)
                ++level;
            else if (data[i] == cEnd && --level < 0)
                strip = false;
        }
        strip = strip && level == 0;
    }
    return strip ? newString(data, 1, n - 2) : newString(data);
}

char* json::applyEscape(const char* text) {
    // Null and empty text both give a new empty string, so callers get a buffer to free in every
    // case.
    if (text == nullptr || text[0] == 0)
        return newString("");
    size_t n = std::strlen(text);
    // No escape writes more bytes than it takes up, so the result fits in the size of the input.
    char* out = new char[n + 1];
    size_t o = 0;
    bool inString = false;
    size_t i = 0;
    while (i < n) {
        char c = text[i];
        // Between unescaped quotes backslashes are copied untouched; an escaped quote is handled
        // further down and does not switch this state.
        if (c != '\\' || inString) {
            if (c == '"')
                inString = !inString;
            out[o++] = c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break; // a last backslash is dropped
        char d = text[i + 1];
        if (d == 'u') {
            size_t avail = n - (i + 2);
            if (avail > 4)
                avail = 4;
            char hex[5];
            std::memcpy(hex, text + i + 2, avail);
            hex[avail] = 0;
            unsigned int v = xtoi(hex) & 0xFFFFu;
            unsigned char low = static_cast<unsigned char>(v & 0xFF);
            unsigned char high = static_cast<unsigned char>(v >> 8);
            if (low != 0) {
                out[o++] = static_cast<char>(low);
                if (high != 0)
                    out[o++] = static_cast<char>(high);
            }
            i += 2 + avail;
            continue;
        }
        if (d == 'x') {
            // The digits run to the next space or the end, not for a fixed count. The space itself
            // is copied by the next round, so \x41 b becomes A b.
            size_t j = i + 2;
            while (j < n && text[j] != ' ')
                ++j;
            string hex(text + i + 2, static_cast<unsigned int>(j - (i + 2)));
            unsigned char v = static_cast<unsigned char>(xtoi(hex.get()) & 0xFF);
            if (v == 0)
                break; // a zero byte ends the text
            out[o++] = static_cast<char>(v);
            i = j;
            continue;
        }
        switch (d) {
        case 'a': out[o++] = 0x07; break;
        case 'b': out[o++] = 0x08; break;
        case 'f': out[o++] = 0x0C; break;
        case 'n': out[o++] = 0x0A; break;
        case 'r': out[o++] = 0x0D; break;
        case 't': out[o++] = 0x09; break;
        case 'v': out[o++] = 0x0B; break;
        default: out[o++] = d; break; // \" \\ \/ and any other byte
        }
        i += 2;
    }
    out[o] = 0;
    return out;
}

// ---- building ------------------------------------------------------------------

void json::subProcess(json* target, strArr* tokens, parseState* state) {
    // An empty group has no tokens, so the target just stays without members.
    if (tokens == nullptr)
        return;
    // Key and value alternate: for "a":1 the first token sets pendingKey, the colon is skipped,
    // and 1 is added under a, after which the next token is a key again.
    string pendingKey("", 0);
    bool expectValue = false;
    // tooDeep is shared by all levels, so once it is set every enclosing loop stops too.
    for (size_t k = 0; k < tokens->length && !state->tooDeep; ++k) {
        string* token = tokens->get(k);
        const char* t = token->get();
        if (skipped(t))
            continue;
        // Strings still carry their quotes here, so "{x}" as a value is not taken for a group.
        bool objectGroup = isBraceString(t, '{', '}');
        bool arrayGroup = !objectGroup && isBraceString(t, '[', ']');
        if (objectGroup || arrayGroup) {
            // Checked before the group is opened. The document's own braces count as the first
            // level, so maxDepth groups may lie inside each other and the next one stops the
            // parse.
            if (state->depth >= maxDepth) {
                state->tooDeep = true;
                return;
            }
            smartPtr<strArr> inner(innerTokens(token));
            ++state->depth;
            if (objectGroup) {
                if (expectValue && !pendingKey.isEmpty()) {
                    json* child = new json();
                    // The child joins the target before it is filled, so if parsing stops halfway
                    // it is already in the tree that generate() resets.
                    target->add(pendingKey.get(), child);
                    subProcess(child, inner, state);
                    expectValue = false;
                } else {
                    // The document's own braces, or a stray object merged in.
                    subProcess(target, inner, state);
                }
            } else {
                array* child = new array();
                target->add(pendingKey.get(), child);
                subProcess(child, inner, state);
                expectValue = false;
            }
            --state->depth;
            continue;
        }
        if (expectValue) {
            // A bare null is stored as a null member: the key exists and is written back as null,
            // while get() answers with the default. Quoted "null" does not match and stays text.
            if (std::strcmp(t, "null") == 0) {
                target->add(pendingKey.get(), static_cast<jsonObject*>(nullptr));
            } else {
                size_t n = std::strlen(t);
                // Decided on the raw token, because tokenText() removes the quotes. The index n -
                // 1 is valid since skipped() has already passed over empty tokens.
                bool isString = t[0] == '"' && t[n - 1] == '"';
                smartPtr<char> value(tokenText(t));
                target->add(pendingKey.get(), new jsonObject(value.getPtr(), !isString));
            }
            expectValue = false;
        } else {
            smartPtr<char> key(tokenText(t));
            pendingKey = key.getPtr();
            expectValue = true;
        }
    }
}

void json::subProcess(array* target, strArr* tokens, parseState* state) {
    if (tokens == nullptr)
        return;
    for (size_t k = 0; k < tokens->length && !state->tooDeep; ++k) {
        string* token = tokens->get(k);
        const char* t = token->get();
        if (skipped(t))
            continue;
        bool objectGroup = isBraceString(t, '{', '}');
        bool arrayGroup = !objectGroup && isBraceString(t, '[', ']');
        if (!objectGroup && !arrayGroup)
            continue; // plain elements are not kept
        if (state->depth >= maxDepth) {
            state->tooDeep = true;
            return;
        }
        // Brackets holding only spaces count as empty too, because tokenize() returns null when it
        // finds no token.
        smartPtr<strArr> inner(innerTokens(token));
        if (inner.getPtr() == nullptr)
            continue; // empty objects and arrays are not kept
        ++state->depth;
        if (objectGroup) {
            json* child = new json();
            target->add(child);
            subProcess(child, inner, state);
        } else {
            array* child = new array();
            target->add(child);
            subProcess(child, inner, state);
        }
        --state->depth;
    }
}

// Replaces all members. The text must not come from this object's own get(), as reset() drops the
// members before the text is read. True means that it began with a brace and was not nested too
// deeply; null or empty text gives false and records no wrong packet.
bool json::generate(const char* text) {
    latestWrongPacket = "";
    reset();
    if (text == nullptr || text[0] == 0)
        return false;
    const char* start = text;
    size_t n = std::strlen(text);
    // Only spaces are trimmed, so a line feed before the first brace makes the text fail the next
    // test.
    while (n > 0 && *start == ' ') {
        ++start;
        --n;
    }
    while (n > 0 && start[n - 1] == ' ')
        --n;
    if (n == 0 || start[0] != '{') {
        latestWrongPacket = text;
        return false;
    }
    string trimmed(start, static_cast<unsigned int>(n));
    // Cleaning must come first, as the tokenizer does not know commas. The cleaned text is
    // declared before the tokens and so outlives them.
    smartPtr<char> cleaned(removeGabage(trimmed.get()));
    smartPtr<strArr> tokens(getTokens(cleaned.getPtr()));
    parseState state = {0, false};
    subProcess(this, tokens, &state);
    // A partly built tree is thrown away, so a refused text leaves the object empty and can be
    // shown by displayMembers().
    if (state.tooDeep) {
        reset();
        latestWrongPacket = text;
        return false;
    }
    return true;
}

// Missing or empty bytes return false before generate() runs, so the present members stay.
// Otherwise the string adds the length limit, and parsing ends at the first zero byte.
bool json::generate(typeArr<unsigned char, true>* bytes) {
    if (bytes == nullptr || bytes->length == 0 || bytes->buffer == nullptr)
        return false;
    string text(reinterpret_cast<const char*>(bytes->buffer), static_cast<unsigned int>(bytes->length));
    return generate(text.get());
}

// ---- reading -------------------------------------------------------------------

jsonObject* json::member(const char* key, bool* present) {
    char* k = const_cast<char*>(key == nullptr ? "" : key);
    bool exists = props.exist(k);
    if (present != nullptr)
        *present = exists;
    return exists ? props.get(k) : nullptr;
}

// Follows every part but the last, which the caller looks up. In a:b[1]:c, a must be an object and
// element 1 of its array b an object too; that element is returned. brokenAtElement separates a
// failed index from a missing member.
json* json::walk(strArr* parts, bool* brokenAtElement) {
    *brokenAtElement = false;
    json* current = this;
    for (size_t i = 0; i + 1 < parts->length; ++i) {
        const char* part = parts->get(i)->get();
        if (part == nullptr)
            part = "";
        const char* bracket = std::strchr(part, '[');
        if (bracket == nullptr) {
            jsonObject* v = current->member(part, nullptr);
            if (v == nullptr || v->objType() != jotObject)
                return nullptr;
            current = static_cast<json*>(v);
            continue;
        }
        // For b[1] the name is b and the index text 1. Without a closing bracket the rest of the
        // part is the index, and text that is no number counts as 0.
        string name(part, static_cast<unsigned int>(bracket - part));
        const char* close = std::strchr(bracket + 1, ']');
        size_t digits = close != nullptr ? static_cast<size_t>(close - (bracket + 1)) : std::strlen(bracket + 1);
        string indexText(bracket + 1, static_cast<unsigned int>(digits));
        int index = atoi(indexText.get());
        jsonObject* v = current->member(name.get(), nullptr);
        json* element = nullptr;
        if (v != nullptr && v->objType() == jotArray && index >= 0)
            element = static_cast<array*>(v)->getJson(static_cast<unsigned long>(index));
        if (element == nullptr) {
            *brokenAtElement = true;
            return nullptr;
        }
        current = element;
    }
    return current;
}

// The result points into the member itself and is not a copy, so it must not be freed or used
// after that member is gone. Objects and arrays have a null p, so naming one gives null, not the
// default.
char* json::get(const char* key, const char* defaultValue) {
    char* fallback = const_cast<char*>(defaultValue);
    if (key == nullptr)
        return fallback;
    // Without a colon the whole key is one name: b[0] alone looks for a member called exactly
    // that.
    if (std::strchr(key, ':') == nullptr) {
        jsonObject* v = member(key, nullptr);
        return v == nullptr ? fallback : v->p;
    }
    string path(key);
    smartPtr<strArr> parts(path.split(":"));
    bool brokenAtElement = false;
    json* at = walk(parts, &brokenAtElement);
    // A missing member on the way gives the default, but a failed array element gives null even
    // when a default was passed.
    if (at == nullptr)
        return brokenAtElement ? nullptr : fallback;
    jsonObject* v = at->member(parts->get(parts->length - 1)->get(), nullptr);
    return v == nullptr ? fallback : v->p;
}

// Null from get() selects the default. Text that is present but no number gives 0 instead, and the
// same holds for the other number getters.
int json::getInt(const char* key, int defaultValue) {
    char* t = get(key, nullptr);
    return t == nullptr ? defaultValue : atoi(t);
}

long json::getLong(const char* key, long defaultValue) {
    char* t = get(key, nullptr);
    return t == nullptr ? defaultValue : atol(t);
}

long long json::getLongLong(const char* key, long long defaultValue) {
    char* t = get(key, nullptr);
    return t == nullptr ? defaultValue : strtoll(t, nullptr, 10);
}

double json::getDouble(const char* key, double defaultValue) {
    char* t = get(key, nullptr);
    return t == nullptr ? defaultValue : atof(t);
}

// Only true, in upper or lower case, counts as true. Other text such as 1 or yes gives false, not
// the default.
bool json::getBool(const char* key, bool defaultValue) {
    char* t = get(key, nullptr);
    return t == nullptr ? defaultValue : strcasecmp(t, "true") == 0;
}

// Takes one plain key; a colon is part of the name here and not a path.
json* json::getSubset(const char* key) {
    jsonObject* v = member(key, nullptr);
    return v != nullptr && v->objType() == jotObject ? static_cast<json*>(v) : nullptr;
}

json::array* json::getSubArray(const char* key) {
    jsonObject* v = member(key, nullptr);
    return v != nullptr && v->objType() == jotArray ? static_cast<array*>(v) : nullptr;
}

namespace {

// The array named by the last part of a path, walked like get().
template <class Walk>
json::array* arrayAtPath(json* self, const char* key, Walk walk) {
    if (key == nullptr)
        return nullptr;
    if (std::strchr(key, ':') == nullptr)
        return self->getSubArray(key);
    string path(key);
    smartPtr<strArr> parts(path.split(":"));
    json* at = walk(parts.getPtr());
    // The last part is used as a plain member name, so an index is understood only in the parts
    // before it.
    return at == nullptr ? nullptr : at->getSubArray(parts->get(parts->length - 1)->get());
}

} // namespace

size_t json::getArraySize(const char* key) {
    // The lambda lends walk() to the free helper. Its broken flag is ignored because either kind
    // of failure gives the same answer, 0, as an empty array does.
    array* a = arrayAtPath(this, key, [this](strArr* parts) {
        bool broken = false;
        return walk(parts, &broken);
    });
    return a == nullptr ? 0 : a->size();
}

json* json::getSubset(const char* arrayKey, int index) {
    array* a = arrayAtPath(this, arrayKey, [this](strArr* parts) {
        bool broken = false;
        return walk(parts, &broken);
    });
    // A negative index is refused before the cast, which would turn -1 into a huge unsigned
    // number.
    if (a == nullptr || index < 0)
        return nullptr;
    return a->getJson(static_cast<unsigned long>(index));
}

} // namespace olvo
