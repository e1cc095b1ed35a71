#include "MountCommandArgs.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Where a byte of the joined command line came from: the argument and the
// offset in it. The blanks that join the arguments come from nowhere.
typedef std::pair<int, size_t> Origin;

struct Word {
    std::string text;            // as the tokenizer keeps it: quotes dropped, blanks trimmed
    std::vector<Origin> origins; // every byte of argv the word was made of, its quotes included
};

std::string trimBlanks(const std::string& word) {
    std::string::size_type first = word.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    std::string::size_type last = word.find_last_not_of(' ');
    return word.substr(first, last - first + 1);
}

// The words of the command line, split as the tokenizer splits them.
std::vector<Word> wordsOf(int argc, char** argv) {
    std::vector<Word> words;
    Word current;
    bool inQuotes = false;
    bool anyByte = false;

    auto feed = [&](char c, bool fromArgv, Origin origin) {
        if (c == '"') {
            inQuotes = !inQuotes;
            if (fromArgv)
                current.origins.push_back(origin);
        } else if (c == ' ' && !inQuotes) {
            std::string trimmed = trimBlanks(current.text);
            // A word of quoted blanks only is carried into the next word.
            if (!trimmed.empty()) {
                current.text = trimmed;
                words.push_back(std::move(current));
                current = Word();
            }
        } else {
            current.text += c;
            if (fromArgv)
                current.origins.push_back(origin);
        }
    };

    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (anyByte)
            feed(' ', false, Origin(0, 0));
        size_t length = std::strlen(argv[i]);
        for (size_t k = 0; k < length; ++k)
            feed(argv[i][k], true, Origin(i, k));
        anyByte = anyByte || length > 0;
    }
    std::string trimmed = trimBlanks(current.text);
    if (!trimmed.empty()) {
        current.text = trimmed;
        words.push_back(std::move(current));
    }
    return words;
}

void wipe(char** argv, const Word& word) {
    for (const Origin& o : word.origins)
        argv[o.first][o.second] = 'x';
}

} // namespace

void hideOptionValue(int argc, char** argv, char prefix, const char* name) {
    if (argv == nullptr || name == nullptr)
        return;
    std::vector<Word> words = wordsOf(argc, argv);

    // Plain words before the first option lead that option's value.
    std::vector<const Word*> leading;
    bool haveOption = false;
    bool hiding = false;
    for (const Word& w : words) {
        if (w.text[0] == prefix) {
            hiding = w.text == name;
            if (!haveOption && hiding)
                for (const Word* l : leading)
                    wipe(argv, *l);
            haveOption = true;
        } else if (!haveOption) {
            leading.push_back(&w);
        } else if (hiding) {
            wipe(argv, w);
        }
    }
}
