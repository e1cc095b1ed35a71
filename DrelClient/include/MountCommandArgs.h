// Keeping secrets given on the command line out of the process list.
#pragma once

// Overwrites, in place in argv, the bytes of every value given to the option
// `name` (for example "-p", the passcode), so that other users reading the
// process's command line (ps, /proc/<pid>/cmdline) no longer see it. The
// bytes are those olvo::cmdline records for the option's values
// (cmdline::valueSources): every occurrence of the option, the double quotes
// of its words included, and the plain words before the first option when
// it is this one. Call it once the tokenizer has copied the arguments; the
// lengths of the arguments do not change.
void hideOptionValue(int argc, char** argv, char prefix, const char* name);
