#include "MountCommandArgs.h"

#include "olvo/cmdline.h"

void hideOptionValue(int argc, char** argv, char prefix, const char* name) {
    if (argv == nullptr || name == nullptr)
        return;
    // The tokenizer itself says which bytes of argv made up the values.
    olvo::cmdline words(argc, argv, prefix);
    for (const olvo::cmdline::source& s : words.valueSources(name))
        argv[s.arg][s.offset] = 'x';
}
