// Keeping secrets given on the command line out of the process list.
#pragma once

// Overwrites, in place in argv, the bytes of every value given to the option
// `name` (for example "-p", the passcode), so that other users reading the
// process's command line (ps, /proc/<pid>/cmdline) no longer see it. The
// words are found exactly as olvo::cmdline finds them: argv[1].. joined by
// blanks, split at blanks outside double quotes, plain words belonging to
// the option before them (and those before the first option to the first
// option). Call it once the tokenizer has copied the arguments; the
// lengths of the arguments do not change.
void hideOptionValue(int argc, char** argv, char prefix, const char* name);
