#include "olvo/cmdline.h"

#include <string>

#include "olvo/strfunc.h"

namespace olvo {

namespace {

// The word without leading and trailing blanks (only ' ' counts).
std::string trimBlanks(const std::string& word) {
    std::string::size_type first = word.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    std::string::size_type last = word.find_last_not_of(' ');
    return word.substr(first, last - first + 1);
}

} // namespace

// ---------------------------------------------------------------- properties

properties::properties() {}

properties::~properties() {}

void properties::set(const char* name, const char* value) {
    // put() drops an entry of an equal name (deleting its texts) first.
    propTable.put(newString(name), newString(value != nullptr ? value : ""));
}

void properties::reset() { propTable.removeAll(); }

// ------------------------------------------------------------------- cmdline

cmdline::cmdline(int argc, char** argv, char prefix) {
    std::string joined;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += argv[i];
    }
    if (!joined.empty())
        set(joined.c_str(), prefix);
}

cmdline::~cmdline() {}

void cmdline::set(const char* text, char prefix) {
    tokens.removeAll();
    line = text;
    tokenize();
    if (prefix != 0)
        buildOptions(prefix);
}

void cmdline::tokenize() {
    const char* p = line.get();
    if (p == nullptr)
        return;

    std::string word;
    bool inQuotes = false;
    for (; *p != '\0'; ++p) {
        char c = *p;
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ' ' && !inQuotes) {
            std::string trimmed = trimBlanks(word);
            // A word of quoted blanks only is kept and carried into the next
            // word, whose own trimming removes those blanks.
            if (!trimmed.empty()) {
                tokens.add(newString(trimmed.c_str()));
                word.clear();
            }
        } else {
            word += c;
        }
    }
    std::string trimmed = trimBlanks(word);
    if (!trimmed.empty())
        tokens.add(newString(trimmed.c_str()));
}

void cmdline::buildOptions(char prefix) {
    props.reset();

    bool haveName = false;
    std::string name;
    std::string value;
    vectPos pos = tokens.getFirstPos();
    while (pos != nullptr) {
        const char* token = tokens.getNext(&pos);
        if (token == nullptr || token[0] == '\0')
            continue;
        if (token[0] == prefix) {
            if (haveName) {
                props.set(name.c_str(), value.c_str());
                value.clear();
            }
            name = token;
            haveName = true;
        } else {
            if (!value.empty())
                value += ' ';
            value += token;
        }
    }
    if (haveName)
        props.set(name.c_str(), value.c_str());
}

} // namespace olvo
