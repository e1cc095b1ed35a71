/*
 * Splits a command line into words and gathers them into named options, remembering which argument
 * byte each value came from. Arguments are joined into one line with a parallel list of sources;
 * tokenize() cuts the line and records the positions behind each word, and buildOptions() folds
 * those into values and position lists. valueSources() then maps the positions back to arguments,
 * so the line, its sources and the recorded positions must belong to the same text.
 */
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
    std::vector<source> sources;
    // Each byte of joined gets one entry in sources. For "-a" and "b" the line is "-a b" with
    // sources {1,0}, {1,1}, {-1,0}, {2,0}; the -1 marks a blank that belongs to no argument.
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (!joined.empty()) {
            joined += ' ';
            sources.push_back(source{-1, 0});
        }
        for (size_t k = 0; argv[i][k] != '\0'; ++k) {
            joined += argv[i][k];
            sources.push_back(source{i, k});
        }
    }
    if (!joined.empty()) {
        lineSources.swap(sources);
        assign(joined.c_str(), prefix);
    }
}

cmdline::~cmdline() {}

void cmdline::set(const char* text, char prefix) {
    // A line of the caller's: its bytes come from no argument.
    lineSources.clear();
    assign(text, prefix);
}

void cmdline::assign(const char* text, char prefix) {
    tokens.removeAll();
    tokenBytes.clear();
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
    std::vector<size_t> bytes;   // the positions the current word was made of
    bool inQuotes = false;
    for (size_t at = 0; p[at] != '\0'; ++at) {
        char c = p[at];
        // Quotes are left out of the word but their positions are kept. In -n "a b" the second
        // word is a b, made from positions 3 to 7.
        if (c == '"') {
            inQuotes = !inQuotes;
            bytes.push_back(at);
        } else if (c == ' ' && !inQuotes) {
            std::string trimmed = trimBlanks(word);
            // A word of quoted blanks only is kept and carried into the next
            // word, whose own trimming removes those blanks.
            if (!trimmed.empty()) {
                tokens.add(newString(trimmed.c_str()));
                tokenBytes.push_back(bytes);
                word.clear();
                bytes.clear();
            }
        } else {
            word += c;
            bytes.push_back(at);
        }
    }
    // The last word has no blank after it, so it is stored here, as is one whose closing quote
    // never came.
    std::string trimmed = trimBlanks(word);
    if (!trimmed.empty()) {
        tokens.add(newString(trimmed.c_str()));
        tokenBytes.push_back(bytes);
    }
}

void cmdline::buildOptions(char prefix) {
    props.reset();
    valueBytes.clear();

    bool haveName = false;
    std::string name;
    std::string value;
    std::vector<size_t> bytes;   // of the pending value
    vectPos pos = tokens.getFirstPos();
    // index advances on skipped tokens too, so that it stays in step with tokenBytes.
    for (size_t index = 0; pos != nullptr; ++index) {
        const char* token = tokens.getNext(&pos);
        if (token == nullptr || token[0] == '\0')
            continue;
        // A name is stored with its prefix, and its value is complete only when the next name or
        // the end comes. In -a x y -b the pair -a, "x y" is stored on reaching -b.
        if (token[0] == prefix) {
            if (haveName) {
                props.set(name.c_str(), value.c_str());
                // A repeated name keeps only its last value in props, while its positions pile up
                // here from every occurrence.
                std::vector<size_t>& all = valueBytes[name];
                all.insert(all.end(), bytes.begin(), bytes.end());
                value.clear();
                bytes.clear();
            }
            name = token;
            haveName = true;
        } else {
            if (!value.empty())
                value += ' ';
            value += token;
            if (index < tokenBytes.size())
                bytes.insert(bytes.end(), tokenBytes[index].begin(), tokenBytes[index].end());
        }
    }
    if (haveName) {
        props.set(name.c_str(), value.c_str());
        std::vector<size_t>& all = valueBytes[name];
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
}

std::vector<cmdline::source> cmdline::valueSources(const char* name) const {
    std::vector<source> out;
    // After set() there are no sources, so a line of the caller's has nothing to map back to.
    if (name == nullptr || lineSources.empty())
        return out;
    auto found = valueBytes.find(name);
    if (found == valueBytes.end())
        return out;
    for (size_t at : found->second)
        if (at < lineSources.size() && lineSources[at].arg >= 0)
            out.push_back(lineSources[at]);
    return out;
}

} // namespace olvo
