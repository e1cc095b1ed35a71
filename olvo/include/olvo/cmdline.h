// Command-line tokenizer and the table of options it builds.
//
// olvo::cmdline glues a program's arguments into one line with single blanks,
// splits that line again at blanks (a double quote written into an argument
// groups blanks into the current word and is itself dropped) and turns the
// words into options: a word that begins with the option character names an
// option, the plain words after it, joined by single blanks, are its value.
// Plain words before the first option lead the value of that option.
//
// A cmdline built from argv also records where each value came from: the
// bytes of argv that the words of an option's value were made of
// (valueSources), so that a caller can overwrite a secret in place without
// splitting the arguments a second time.
//
// olvo::properties is the table: option name (option character included,
// compared case-sensitively) to value text. The table owns every name and
// value; a text returned by get() lives until the option is replaced, the
// table is reset or the table is destroyed.
#ifndef OLVO_CMDLINE_H
#define OLVO_CMDLINE_H

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "olvo/hash.h"
#include "olvo/list.h"
#include "olvo/string.h"

namespace olvo {

class properties {
public:
    properties();
    virtual ~properties();

    properties(const properties&) = delete;
    properties& operator=(const properties&) = delete;

    // Stores copies of name and value; an entry of the same name goes first,
    // so the last set of a name wins. A null value is stored as the empty text.
    void set(const char* name, const char* value);

    // The stored value (owned by the table), or null when the name is absent.
    char* get(const char* name) { return get<true>(name); }
    // The value read as atoi reads it; 0 when the name is absent.
    int getInt(const char* name) { return getInt<true>(name); }
    // True when the name is present, whatever its value.
    bool containsKey(const char* name) { return containsKey<true>(name); }

    // Removes every entry.
    void reset();

    template <bool caseSensitive>
    char* get(const char* name) {
        static_assert(caseSensitive, "option names are compared case-sensitively");
        return propTable.get(const_cast<char*>(name));
    }

    template <bool caseSensitive>
    int getInt(const char* name) {
        const char* value = get<caseSensitive>(name);
        return value != nullptr ? std::atoi(value) : 0;
    }

    template <bool caseSensitive>
    bool containsKey(const char* name) {
        static_assert(caseSensitive, "option names are compared case-sensitively");
        return propTable.exist(const_cast<char*>(name));
    }

protected:
    // name -> value; deletes both texts, names compared byte for byte.
    hash<char*, char*, true, true, false, 1000> propTable;
};

class cmdline {
public:
    // Joins argv[1] .. argv[argc-1] with single blanks and, when that line is
    // not empty, tokenizes it with set(line, prefix).
    cmdline(int argc, char** argv, char prefix);
    virtual ~cmdline();

    cmdline(const cmdline&) = delete;
    cmdline& operator=(const cmdline&) = delete;

    // Replaces the tokens with those of `line`; with a prefix other than 0 the
    // options are rebuilt from them, with prefix 0 they are left as they are.
    void set(const char* line, char prefix);

    // The options; the cmdline keeps ownership.
    properties* getProperties() { return &props; }

    // The whole line (no text when there were no arguments) and its words.
    const string& getLine() const { return line; }
    const vector<char*, true>& getTokens() const { return tokens; }

    // One byte of the arguments: argv[arg][offset].
    struct source {
        int arg;
        size_t offset;
    };
    // The bytes of argv that the values of the option `name` were made of:
    // every byte of their words as the arguments hold them, the double
    // quotes and quoted blanks included, for every occurrence of the option
    // (a later one replaces the value, the earlier words were still given
    // for it), and the plain words before the first option when it is this
    // one. In argument order; empty when the option is absent, has no value
    // words, or the line did not come from argv (set). The positions refer
    // to the argv handed to the constructor; they stay meaningful while
    // those arguments are not changed in length.
    std::vector<source> valueSources(const char* name) const;

protected:
    string line;
    vector<char*, true> tokens;
    properties props;

private:
    void assign(const char* text, char prefix);
    void tokenize();
    void buildOptions(char prefix);

    // Per byte of line: where in argv it came from (arg -1: a joining
    // blank); empty when the line was given to set.
    std::vector<source> lineSources;
    // Per token: the positions in line of the bytes it was made of.
    std::vector<std::vector<size_t>> tokenBytes;
    // Option name -> the positions in line of the bytes of its values.
    std::map<std::string, std::vector<size_t>> valueBytes;
};

} // namespace olvo

#endif // OLVO_CMDLINE_H
