// The command-line tokenizer on any argument list: the input cut at NUL
// bytes into arguments (the first byte chooses the option character among
// '-', '/' and none), tokenized as the program's arguments,
// then every option looked up; only the sanitizers judge.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "olvo/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const char prefixes[] = {'-', '/', 0};
    char prefix = prefixes[data[0] % 3];
    std::vector<std::string> words(1, "vtworm");
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    olvo::cmdline line(static_cast<int>(words.size()), argv.data(), prefix);
    olvo::properties* options = line.getProperties();
    olvo::vectPos pos = line.getTokens().getFirstPos();
    while (pos != nullptr) {
        char* token = line.getTokens().getNext(&pos);
        if (token != nullptr && prefix != 0 && token[0] == prefix) {
            options->containsKey(token);
            options->get(token);
            options->getInt(token);
        }
    }
    return 0;
}
