// A small JSON value and parser for the replies of the simulated appliance's
// control channel, and helpers to write JSON request texts. Header only: the
// test programs include it without a library of their own.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

// The kind field decides which of the other fields holds the value, and the accessors check it
// before they read. A lookup that finds nothing yields a null Json instead of throwing, so a chain
// such as e["reply"]["vSessionId"].str() is valid on any input and gives an empty string when a
// link is absent.
class Json {
public:
    enum Kind { Null, Bool, Number, String, Array, Object };

    Json() : kind(Null), boolean(false), number(0) {}

    Kind type() const { return kind; }
    bool isNull() const { return kind == Null; }
    bool isObject() const { return kind == Object; }
    bool isArray() const { return kind == Array; }
    bool isString() const { return kind == String; }
    bool isNumber() const { return kind == Number; }
    bool isBool() const { return kind == Bool; }

    // Member of an object; a null value when absent (or not an object).
    const Json& operator[](const std::string& key) const {
        if (kind == Object) {
            auto it = members.find(key);
            if (it != members.end())
                return it->second;
        }
        return none();
    }
    // Element of an array; a null value when out of range.
    const Json& operator[](size_t index) const {
        if (kind == Array && index < items.size())
            return items[index];
        return none();
    }
    bool has(const std::string& key) const { return kind == Object && members.count(key) > 0; }
    size_t size() const { return kind == Array ? items.size() : kind == Object ? members.size() : 0; }

    // Values; the empty value of the type when the kind differs.
    std::string str() const { return kind == String ? text : std::string(); }
    // The cast drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
    long long integer() const { return kind == Number ? static_cast<long long>(number) : 0; }
    double num() const { return kind == Number ? number : 0; }
    bool truth() const { return kind == Bool && boolean; }

    // These two don't check the kind. The parser fills only the container that matches the kind,
    // so for other values they return an empty one. The reference is valid only as long as this
    // Json lives.
    const std::vector<Json>& array() const { return items; }
    const std::map<std::string, Json>& object() const { return members; }

    // Compact JSON text of the value.
    std::string dump() const;

    // Parses a whole JSON text; throws std::runtime_error on a syntax error.
    static Json parse(const std::string& text);

private:
    // The parser fills the private fields directly, since the class has no public setters.
    friend class JsonParser;
    // The lookups return references, so the null value they hand out must outlive the call. One
    // static instance serves every failed lookup.
    static const Json& none() {
        static const Json empty;
        return empty;
    }

    Kind kind;
    bool boolean;
    double number;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
};

// A JSON string literal (with quotes) of the UTF-8 text.
inline std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up don't turn negative and fall
    // under the control character test below. They are copied as they stand.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

// A recursive descent parser with a single cursor, pos. Each method starts at the cursor and
// leaves it just behind what it consumed. The text is held by reference, so it must outlive the
// parser.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s(text), pos(0) {}

    // The end check makes a second value an error: for "1 2" the cursor stops at the 2 and the
    // parse fails, while trailing white space is accepted.
    Json document() {
        Json v = value();
        blank();
        if (pos != s.size())
            fail("text after the value");
        return v;
    }

private:
    // The offset is the cursor at the moment of failure, counted in bytes from 0. Being noreturn,
    // it lets value() end in a call to it without a return statement.
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(pos));
    }

    void blank() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    bool take(const char* word) {
        size_t n = strlen(word);
        // compare() clips the length to what is left of the text, so a word cut off by the end
        // simply doesn't match. Nothing checks what follows the word: in "trueX" the X is left for
        // the caller to reject.
        if (s.compare(pos, n, word) == 0) {
            pos += n;
            return true;
        }
        return false;
    }

    Json value() {
        blank();
        if (pos >= s.size())
            fail("unexpected end");
        Json v;
        char c = s[pos];
        if (c == '{') {
            ++pos;
            v.kind = Json::Object;
            blank();
            if (pos < s.size() && s[pos] == '}') {
                ++pos;
                return v;
            }
            for (;;) {
                blank();
                if (pos >= s.size() || s[pos] != '"')
                    fail("object key expected");
                std::string key = string();
                blank();
                if (pos >= s.size() || s[pos] != ':')
                    fail("':' expected");
                ++pos;
                // The recursion handles nesting. A repeated key overwrites the earlier value, so
                // {"a":1,"a":2} keeps 2.
                v.members[key] = value();
                blank();
                if (pos < s.size() && s[pos] == ',') {
                    ++pos;
                    // After a comma the loop demands another key, so a trailing comma as in
                    // {"a":1,} ends in "object key expected".
                    continue;
                }
                if (pos < s.size() && s[pos] == '}') {
                    ++pos;
                    return v;
                }
                fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            ++pos;
            v.kind = Json::Array;
            blank();
            if (pos < s.size() && s[pos] == ']') {
                ++pos;
                return v;
            }
            for (;;) {
                // An empty array has already returned above, so an element must stand here. In
                // [1,] the call meets the closing bracket and fails.
                v.items.push_back(value());
                blank();
                if (pos < s.size() && s[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == ']') {
                    ++pos;
                    return v;
                }
                fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        if (take("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
            return v;
        }
        if (take("false")) {
            v.kind = Json::Bool;
            return v;
        }
        if (take("null"))
            return v;
        if (c == '-' || (c >= '0' && c <= '9')) {
            // c_str() ends in a null character, which stops strtod at the end of the text. The
            // distance from start to end then moves the cursor.
            const char* start = s.c_str() + pos;
            char* end = nullptr;
            v.kind = Json::Number;
            v.number = strtod(start, &end);
            if (end == start)
                fail("bad number");
            pos += static_cast<size_t>(end - start);
            return v;
        }
        fail("unexpected character");
    }

    // Writes one code point as one to four bytes, with six bits in each continuation byte. For
    // example 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
    void utf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned hex4() {
        if (pos + 4 > s.size())
            fail("short \\u escape");
        unsigned v = static_cast<unsigned>(strtoul(s.substr(pos, 4).c_str(), nullptr, 16));
        pos += 4;
        return v;
    }

    // The caller must have seen the opening quote at the cursor, because it is skipped unchecked.
    // On return the cursor is behind the closing quote.
    std::string string() {
        ++pos; // opening quote
        std::string out;
        while (pos < s.size() && s[pos] != '"') {
            char c = s[pos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= s.size())
                fail("short escape");
            char e = s[pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = hex4();
                if (code >= 0xD800 && code < 0xDC00 && pos + 6 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
                    pos += 2;
                    unsigned low = hex4();
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(code, out);
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default: out += e; break;
            }
        }
        if (pos >= s.size())
            fail("unterminated string");
        ++pos;
        return out;
    }

    const std::string& s;
    size_t pos;
};

// The result owns copies of all strings, so the text may go away once this returns.
inline Json Json::parse(const std::string& text) {
    JsonParser p(text);
    return p.document();
}

inline std::string Json::dump() const {
    switch (kind) {
    case Null: return "null";
    case Bool: return boolean ? "true" : "false";
    case Number: {
        char buf[32];
        // Whole numbers below 9e15 are within the range a double holds exactly, so they print as
        // plain integers: 50 gives "50", not "50.0". Others get 17 significant digits, enough to
        // read back the same double.
        if (std::floor(number) == number && std::fabs(number) < 9e15)
            snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(number));
        else
            snprintf(buf, sizeof(buf), "%.17g", number);
        return buf;
    }
    case String: return jsonQuote(text);
    case Array: {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ",";
            out += items[i].dump();
        }
        return out + "]";
    }
    case Object: {
        std::string out = "{";
        bool first = true;
        // The map is ordered by key, so members come out sorted and not in the order of the parsed
        // text.
        for (const auto& m : members) {
            if (!first)
                out += ",";
            first = false;
            out += jsonQuote(m.first) + ":" + m.second.dump();
        }
        return out + "}";
    }
    }
    return "null";
}

} // namespace simtest
