// Tokenizer and option table.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olvo/cmdline.h"

namespace {

// One option the table must (or must not) hold after tokenizing.
struct Expect {
    // Written with its option character, since that is part of the key: "-mount", not "mount".
    const char* name;
    bool present;
    const char* value; // when present
    // 0 is also what a value without a leading number gives, such as "/mnt/store".
    int number;        // getInt, when present
};

// A row follows the text through its three stages: the arguments are joined to a line, the line is
// split into tokens, and the tokens are grouped into options. Each stage has its own expectation,
// so a failure shows where it arose.
struct TokenCase {
    const char* what;
    std::vector<std::string> args; // the words after the program name
    // Arguments are joined with one blank each and quotes are still in place. An empty argument at
    // the front adds no leading blank, so {"", "-a", "", "1"} gives "-a  1".
    const char* line;              // null: no text
    std::vector<std::string> tokens;
    std::vector<Expect> options;
};

// argv for a cmdline, with a program name in front.
class Argv {
public:
    explicit Argv(const std::vector<std::string>& args) {
        store.push_back("prog");
        store.insert(store.end(), args.begin(), args.end());
        // Pointers are taken only after the store is complete. A later push_back could move the
        // strings and leave earlier pointers dangling.
        for (std::string& s : store)
            ptrs.push_back(&s[0]);
        // Ends the list with null as main's argv does; argc does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char** argv() { return ptrs.data(); }

private:
    std::vector<std::string> store;
    // These point into store, so the object must stay alive while argv is in use.
    std::vector<char*> ptrs;
};

// Copies the tokens into strings that can be compared as a whole. The position is null for an
// empty list and becomes null once getNext has handed out the last token.
std::vector<std::string> tokensOf(const olvo::cmdline& cmd) {
    std::vector<std::string> out;
    const olvo::vector<char*, true>& tokens = cmd.getTokens();
    olvo::vectPos pos = tokens.getFirstPos();
    while (pos != nullptr) {
        char* t = tokens.getNext(&pos);
        // A std::string must not be built from null, so a null token gets a visible text and fails
        // the comparison instead.
        out.push_back(t != nullptr ? t : "<null>");
    }
    return out;
}

// A token that starts with the option character opens an option, and the tokens up to the next one
// are joined with single blanks as its value. So -t a  b gives "a b", while the quoted "a  b" is
// one token and keeps both blanks. Words before the first option go in front of its value: x y -n
// 5 gives -n the value "x y 5", which getInt reads as 0 because it starts with a letter. Quotes
// hide blanks but not a leading dash, so "-5" in quotes is still an option.
const std::vector<TokenCase> kTokenCases = {
    {"no arguments", {}, nullptr, {}, {{"-help", false, nullptr, 0}, {"", false, nullptr, 0}}},
    {"options with values",
     {"-mount", "/mnt/store", "-addr", "10.0.0.5"},
     "-mount /mnt/store -addr 10.0.0.5",
     {"-mount", "/mnt/store", "-addr", "10.0.0.5"},
     {{"-mount", true, "/mnt/store", 0}, {"-addr", true, "10.0.0.5", 10}}},
    {"option alone has the empty value", {"-help"}, "-help", {"-help"}, {{"-help", true, "", 0}}},
    {"option followed by an option",
     {"-port", "-mount", "/m"},
     "-port -mount /m",
     {"-port", "-mount", "/m"},
     {{"-port", true, "", 0}, {"-mount", true, "/m", 0}}},
    {"grouped words are split again",
     {"-t", "a  b"},
     "-t a  b",
     {"-t", "a", "b"},
     {{"-t", true, "a b", 0}, {"a", false, nullptr, 0}}},
    {"quotes keep blanks inside the word",
     {"-t", "\"a  b\""},
     "-t \"a  b\"",
     {"-t", "a  b"},
     {{"-t", true, "a  b", 0}}},
    {"quoted blanks at the ends are trimmed", {"-t", "\"  a b  \""}, "-t \"  a b  \"", {"-t", "a b"},
     {{"-t", true, "a b", 0}}},
    {"quotes in the middle of a word", {"ab\"c d\"e"}, "ab\"c d\"e", {"abc de"}, {{"abc de", false, nullptr, 0}}},
    {"two quotes alone give no token", {"\"\""}, "\"\"", {}, {}},
    {"empty quotes after an option", {"-x", "\"\""}, "-x \"\"", {"-x"}, {{"-x", true, "", 0}}},
    {"quoted blanks are carried into the next word", {"-x", "\" \"", "y"}, "-x \" \" y", {"-x", "y"},
     {{"-x", true, "y", 0}}},
    {"stray words lead the value of the first option",
     {"x", "y", "-n", "5"},
     "x y -n 5",
     {"x", "y", "-n", "5"},
     {{"-n", true, "x y 5", 0}, {"x", false, nullptr, 0}}},
    {"stray words before a later option stay with the earlier one",
     {"-a", "1", "-b", "2", "3"},
     "-a 1 -b 2 3",
     {"-a", "1", "-b", "2", "3"},
     {{"-a", true, "1", 1}, {"-b", true, "2 3", 2}}},
    {"plain words without any option are no options", {"a", "b"}, "a b", {"a", "b"},
     {{"a", false, nullptr, 0}, {"b", false, nullptr, 0}}},
    {"the last of a repeated option wins", {"-n", "1", "-n", "2"}, "-n 1 -n 2", {"-n", "1", "-n", "2"},
     {{"-n", true, "2", 2}}},
    {"a negative number is an option of its own", {"-v", "-5"}, "-v -5", {"-v", "-5"},
     {{"-v", true, "", 0}, {"-5", true, "", 0}}},
    {"quoting does not turn a dash word into a value", {"-n", "\"-5\""}, "-n \"-5\"", {"-n", "-5"},
     {{"-n", true, "", 0}, {"-5", true, "", 0}}},
    {"names are case-sensitive", {"-Mount", "/m"}, "-Mount /m", {"-Mount", "/m"},
     {{"-Mount", true, "/m", 0}, {"-mount", false, nullptr, 0}}},
    {"a lone dash names an option", {"-", "x"}, "- x", {"-", "x"}, {{"-", true, "x", 0}}},
    {"a tab does not separate words", {"-w", "a\tb"}, "-w a\tb", {"-w", "a\tb"}, {{"-w", true, "a\tb", 0}}},
    {"a line feed does not separate words", {"-w", "a\nb"}, "-w a\nb", {"-w", "a\nb"}, {{"-w", true, "a\nb", 0}}},
    {"an unclosed quote swallows the rest of the line",
     {"-w", "\"a b", "c", "-x"},
     "-w \"a b c -x",
     {"-w", "a b c -x"},
     {{"-w", true, "a b c -x", 0}, {"-x", false, nullptr, 0}}},
    {"numbers read as atoi reads them",
     {"-a", "12abc", "-b", "+7", "-c", "x7", "-d", "007"},
     "-a 12abc -b +7 -c x7 -d 007",
     {"-a", "12abc", "-b", "+7", "-c", "x7", "-d", "007"},
     {{"-a", true, "12abc", 12}, {"-b", true, "+7", 7}, {"-c", true, "x7", 0}, {"-d", true, "007", 7}}},
    {"empty arguments add blanks only",
     {"", "-a", "", "1"},
     "-a  1",
     {"-a", "1"},
     {{"-a", true, "1", 1}}},
};

TEST(CmdlineTest, TokensAndOptionsOfArgumentLists) {
    for (const TokenCase& c : kTokenCases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        olvo::cmdline cmd(a.argc(), a.argv(), '-');

        if (c.line == nullptr) {
            EXPECT_TRUE(cmd.getLine().isEmpty());
        } else {
            // Stops the test before a null would be turned into a std::string.
            ASSERT_NE(cmd.getLine().get(), nullptr);
            EXPECT_EQ(std::string(cmd.getLine().get()), c.line);
        }
        EXPECT_EQ(tokensOf(cmd), c.tokens);

        olvo::properties* props = cmd.getProperties();
        ASSERT_NE(props, nullptr);
        for (const Expect& e : c.options) {
            SCOPED_TRACE(e.name);
            // containsKey and get must agree: null means that the name is absent, while an option
            // without a value gives "".
            EXPECT_EQ(props->containsKey(e.name), e.present);
            const char* value = props->get(e.name);
            if (!e.present) {
                EXPECT_EQ(value, nullptr);
                continue;
            }
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, e.value);
            EXPECT_EQ(props->getInt(e.name), e.number);
        }
    }
}

// The program name is neither text nor option. With argc 0 and a null argv, nothing may be read
// from argv at all.
TEST(CmdlineTest, ProgramNameAloneGivesNothing) {
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    olvo::cmdline one(1, argv, '-');
    EXPECT_TRUE(one.getLine().isEmpty());
    EXPECT_EQ(one.getTokens().getCount(), 0u);
    EXPECT_FALSE(one.getProperties()->containsKey("prog"));

    olvo::cmdline none(0, nullptr, '-');
    EXPECT_TRUE(none.getLine().isEmpty());
    EXPECT_EQ(none.getTokens().getCount(), 0u);
}

TEST(CmdlineTest, SetReplacesTokensAndRebuildsOptionsOnlyWithPrefix) {
    Argv a({"-a", "1"});
    olvo::cmdline cmd(a.argc(), a.argv(), '-');
    // The pointer is fetched once and used after each set, so the table has to be rebuilt in place
    // rather than replaced by a new object.
    olvo::properties* props = cmd.getProperties();

    // Without a prefix the tokens change and the options stay.
    cmd.set("-b \"2 3\"", 0);
    // The line keeps its quotes; only the tokens lose them.
    EXPECT_EQ(std::string(cmd.getLine().get()), "-b \"2 3\"");
    EXPECT_EQ(tokensOf(cmd), (std::vector<std::string>{"-b", "2 3"}));
    EXPECT_TRUE(props->containsKey("-a"));
    EXPECT_FALSE(props->containsKey("-b"));

    // With a prefix the old options are gone.
    cmd.set("-c 3 /x", '-');
    EXPECT_EQ(tokensOf(cmd), (std::vector<std::string>{"-c", "3", "/x"}));
    EXPECT_FALSE(props->containsKey("-a"));
    // With '-' as the option character, "/x" is a plain word and joins the value of "-c".
    EXPECT_STREQ(props->get("-c"), "3 /x");

    // Another option character.
    cmd.set("/c 3 -x", '/');
    // The roles are swapped under '/': now "-x" is the plain word and "/c" the name.
    EXPECT_STREQ(props->get("/c"), "3 -x");
    EXPECT_FALSE(props->containsKey("-x"));
}

// The bytes of argv that made up the values of "-p", marked '^' in a copy
// of the arguments: exactly the bytes of the value's words as the arguments
// hold them, quotes and quoted blanks included, never a separating blank.
TEST(CmdlineTest, ValueSourcesNameTheArgumentBytesOfAValue) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The same arguments with '^' at each byte that valueSources is expected to report.
        std::vector<std::string> marked;
    };
    // For {"-p", "12", "34 56"} the reported places are offsets 0 and 1 of argument 2 and offsets
    // 0, 1, 3 and 4 of argument 3. The blank at offset 2 separates two words and is left out. In
    // "-p 4711" the value sits at offsets 3 to 6 of argument 1. Under an unclosed quote even the
    // bytes of "-x" belong to the value, but the blanks that joined the arguments have no source.
    const std::vector<Case> cases = {
        {"a plain value", {"-x", "1", "-p", "1234"}, {"-x", "1", "-p", "^^^^"}},
        {"value words over two arguments and one", {"-p", "12", "34 56"}, {"-p", "^^", "^^ ^^"}},
        {"option and value in one argument", {"-p 4711", "-x"}, {"-p ^^^^", "-x"}},
        {"quotes and the blanks they hold", {"-p", "\"3  4\"", "a\"b\"c"}, {"-p", "^^^^^^", "^^^^^"}},
        {"trimmed quoted blanks carried into the next word", {"-p", "\" \"", "z"}, {"-p", "^^^", "^"}},
        {"every occurrence of the option", {"-p", "1", "-x", "2", "-p", "3"}, {"-p", "^", "-x", "2", "-p", "^"}},
        {"words before the first option lead its value", {"9", "-p", "8"}, {"^", "-p", "^"}},
        {"words before another first option are not its", {"9", "-x", "-p", "8"}, {"9", "-x", "-p", "^"}},
        {"an unclosed quote takes the rest of the line", {"-p", "\"a", "-x", "b"}, {"-p", "^^", "^^", "^"}},
        {"other names that begin alike are left", {"-px", "1", "-P", "2"}, {"-px", "1", "-P", "2"}},
        {"the option without a value", {"-p", "-x", "1"}, {"-p", "-x", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        olvo::cmdline cmd(a.argc(), a.argv(), '-');
        std::vector<std::string> marked = c.args;
        for (const olvo::cmdline::source& src : cmd.valueSources("-p")) {
            // arg counts as argv does, with the program name at 0, while args and marked start at
            // the first real argument; hence the 1 taken off below. These checks keep the write
            // inside the strings.
            ASSERT_GE(src.arg, 1);
            ASSERT_LT(static_cast<size_t>(src.arg), c.args.size() + 1);
            ASSERT_LT(src.offset, marked[static_cast<size_t>(src.arg) - 1].size());
            marked[static_cast<size_t>(src.arg) - 1][src.offset] = '^';
        }
        EXPECT_EQ(marked, c.marked);
    }

    // A line given to set comes from no argument.
    Argv a({"-p", "1"});
    olvo::cmdline cmd(a.argc(), a.argv(), '-');
    cmd.set("-p 2", '-');
    // "-p" now has the value "2", but the old places must be gone, since they would name bytes of
    // arguments that no longer supply it.
    EXPECT_TRUE(cmd.valueSources("-p").empty());
}

TEST(PropertiesTest, SetGetResetAndAbsentNames) {
    olvo::properties props;
    EXPECT_FALSE(props.containsKey("-n"));
    EXPECT_EQ(props.get("-n"), nullptr);
    EXPECT_EQ(props.getInt("-n"), 0); // absent reads as 0, never a crash

    // Writable arrays, so that the caller's text can be changed after set. Had the table kept the
    // pointers, "-n" would have turned into "-x" and "41" into "91".
    char name[] = "-n";
    char value[] = "41";
    props.set(name, value);
    // The table keeps copies of its own.
    name[1] = 'x';
    value[0] = '9';
    EXPECT_TRUE(props.containsKey("-n"));
    EXPECT_FALSE(props.containsKey("-x"));
    EXPECT_STREQ(props.get("-n"), "41");
    EXPECT_EQ(props.getInt("-n"), 41);

    // Setting a name again replaces its value. getInt skips leading blanks and stops at the first
    // character that is not part of the number.
    props.set("-n", "-17 apples");
    EXPECT_EQ(props.getInt("-n"), -17);
    props.set("-n", "   8");
    EXPECT_EQ(props.getInt("-n"), 8);
    // A null value is stored as the empty text, which keeps a null from get as the sign of an
    // absent name.
    props.set("-e", nullptr);
    ASSERT_NE(props.get("-e"), nullptr);
    EXPECT_STREQ(props.get("-e"), "");

    // reset removes the entries but leaves the table ready for new ones.
    props.reset();
    EXPECT_FALSE(props.containsKey("-n"));
    EXPECT_FALSE(props.containsKey("-e"));
    props.set("-m", "1");
    EXPECT_STREQ(props.get("-m"), "1");
}

// Stores 1500 options from 3000 arguments. Many names begin alike, such as "-o7", "-o70" and
// "-o700", and each must keep its own value.
TEST(CmdlineTest, ManyOptionsStayReachable) {
    std::vector<std::string> args;
    for (int i = 0; i < 1500; ++i) {
        args.push_back("-o" + std::to_string(i));
        args.push_back(std::to_string(i * 3));
    }
    Argv a(args);
    olvo::cmdline cmd(a.argc(), a.argv(), '-');
    olvo::properties* props = cmd.getProperties();
    // Every seventh option is looked up, from "-o0" to "-o1498"; "-o7" must read 21.
    for (int i = 0; i < 1500; i += 7) {
        std::string name = "-o" + std::to_string(i);
        ASSERT_TRUE(props->containsKey(name.c_str())) << name;
        EXPECT_EQ(props->getInt(name.c_str()), i * 3) << name;
    }
}

} // namespace
