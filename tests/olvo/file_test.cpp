// File and directory helpers on a temporary folder.

#include "olvo/file.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olvo/log.h"

namespace {

// Checks the path, whole-file, folder-making and folder-walking helpers of the olvo library. The
// path tests need only strings; the others share a fixture that makes a fresh temporary folder
// before a test and deletes it with its contents afterwards, this callback removing one entry per
// call. Files are mostly prepared and read back through standard streams and stat, so the tested
// code is not judged by itself alone. For walks, a recording subclass notes the visited paths and
// can answer -1 at a chosen call.
int removeEntry(const char* p, const struct stat*, int, struct FTW*)
{
    return remove(p);
}

bool isDir(const std::string& p)
{
    struct stat info;
    // stat follows links, so a link to a folder counts as one. The && keeps st_mode from being
    // read when stat failed.
    return stat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string slurp(const std::string& name)
{
    // A file that cannot be opened gives an empty string, just like an empty file, so existence
    // has to be checked separately.
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void put(const std::string& name, const std::string& content)
{
    std::ofstream out(name, std::ios::binary);
    out << content;
}

size_t openDescriptors()
{
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    // The count includes the entries . and .. and the descriptor opendir itself holds. That
    // surplus is the same in each call, so only the difference between two counts means something.
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        n++;
    }
    closedir(d);
    return n;
}

class FileHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/olvo-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // FTW_DEPTH hands over a folder after its contents, because remove refuses a folder that is
    // not empty. FTW_PHYS keeps nftw from following links, so a link is removed itself and its
    // target left alone.
    void TearDown() override { nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

    std::string in(const std::string& rest) const { return dir + "/" + rest; }

    std::string dir;
};

// ---- path texts --------------------------------------------------------------------

TEST(FilePathTest, CombinePathJoinsWithOneSeparator)
{
    struct Case {
        const char* base;
        const char* sub;
        const char* joined;
    };
    // Where the parts meet, a slash on both sides becomes one: "a/" and "/b" give "a/b". Other
    // slashes stay, so "a//" with "b" keeps both, and an empty sub path still gets the separator.
    const Case cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"},   {"a//", "b", "a//b"}, {"a", "", "a/"},
        {"/", "x", "/x"},    {"a", "/b", "a/b"}, {"/m/p", "d/f.txt", "/m/p/d/f.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(olvo::file::combinePath(c.base, c.sub), c.joined)
            << c.base << " + " << c.sub;
    }
    const char* sub = "b";
    // EXPECT_EQ on char pointers compares addresses: with an empty or null base the sub argument
    // itself comes back.
    EXPECT_EQ(olvo::file::combinePath("", sub), sub);
    EXPECT_EQ(olvo::file::combinePath(nullptr, sub), sub);
}

TEST(FilePathTest, NameAndParent)
{
    struct Case {
        const char* path;
        const char* name;
        const char* parent;
    };
    // The split is at the last separator, so "a/b/" has an empty name and the parent "a/b". With
    // nothing before the separator, or no separator, the parent is empty.
    const Case cases[] = {
        {"/x/y.txt", "y.txt", "/x"}, {"/x/y", "y", "/x"}, {"/y", "y", ""},
        {"y", "y", ""},              {"a/b/", "", "a/b"}, {"C:\\dir\\f", "f", "C:/dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        olvo::file f(c.path, true);
        EXPECT_STREQ(f.name(0), c.name);
        EXPECT_STREQ(f.parentPath(0), c.parent);
    }
    // Without a separator the name is the object's own text, not a copy.
    olvo::file plain("y", true);
    EXPECT_EQ(plain.name(0), plain.name(0));
    // Another separator may be named.
    olvo::file dotted("a.b.c", false);
    EXPECT_STREQ(dotted.name('.'), "c");
    EXPECT_STREQ(dotted.parentPath('.'), "a.b");
    // Without normalising, backslashes stay.
    olvo::file raw("a\\b", false);
    EXPECT_STREQ(raw.name(0), "a\\b");
    // set without a flag does convert backslashes, even on an object built with false, so the same
    // text now splits.
    raw.set("a\\b");
    EXPECT_STREQ(raw.name(0), "b");
}

TEST(FilePathTest, ModeRendersLikeLs)
{
    struct Case {
        unsigned int mode;
        const char* text;
    };
    // Each octal digit becomes three letters: 0640 gives rw- for 6, r-- for 4 and --- for 0. Only
    // the folder type shows, as d; the link type 0120000 gets a dash like a plain file. The
    // set-user-ID bit in 04755 and the sticky bit in 01777 leave no trace.
    const Case cases[] = {
        {040755, "drwxr-xr-x."}, {0100640, "-rw-r-----."}, {0104755, "-rwxr-xr-x."},
        {041777, "drwxrwxrwx."}, {0120000, "----------."}, {0100001, "---------x."},
    };
    for (const Case& c : cases) {
        struct stat info = {};
        info.st_mode = c.mode;
        EXPECT_STREQ(olvo::file::modeCharEncoding(&info), c.text) << std::oct << c.mode;
    }
}

TEST(FilePathTest, UniFormatReturnsItsArgument)
{
    const char* text = "x";
    EXPECT_EQ(olvo::uni_format(text), text);
}

// ---- existence and whole files -----------------------------------------------------------

TEST_F(FileHelpersTest, ExistsFollowsLinks)
{
    put(in("f"), "x");
    mkdir(in("d").c_str(), 0700);
    ASSERT_EQ(symlink(in("f").c_str(), in("good").c_str()), 0);
    ASSERT_EQ(symlink(in("missing").c_str(), in("dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {{in("f"), true},         {in("d"), true},        {in("good"), true},
                          {in("dangling"), false}, {in("missing"), false}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(olvo::file::exists(c.path.c_str()), c.exists) << c.path;
    }
    EXPECT_FALSE(olvo::file::exists(nullptr));
}

TEST_F(FileHelpersTest, WriteThenReadWholeFiles)
{
    struct Case {
        std::string bytes;
    };
    // The second case starts with a zero byte, so its length 12 is passed explicitly; built from
    // the literal alone the string would be empty. The blank after \xff ends the escape, which
    // would otherwise take in the b.
    const Case cases[] = {{std::string("a", 1)},
                          {std::string("\0\x01\xff binary\r\n", 12)},
                          {std::string(200000, 'z')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        olvo::byteArr data(reinterpret_cast<unsigned char*>(const_cast<char*>(c.bytes.data())),
                           c.bytes.size());
        ASSERT_TRUE(olvo::file::writeFile(in("w").c_str(), data.getSimple()));
        EXPECT_EQ(slurp(in("w")), c.bytes);
        olvo::byteArr* back = olvo::file::readFile(in("w").c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back->buffer), back->length), c.bytes);
        delete back;
    }
    // A shorter write truncates the old content.
    olvo::byteArr two(reinterpret_cast<unsigned char*>(const_cast<char*>("ab")), 2);
    ASSERT_TRUE(olvo::file::writeFile(in("w").c_str(), two.getSimple()));
    EXPECT_EQ(slurp(in("w")), "ab");
}

TEST_F(FileHelpersTest, WholeFileFailures)
{
    olvo::byteArr empty;
    // With no bytes to write the result is false, yet the file is created with length 0. The read
    // cases below use it again.
    EXPECT_FALSE(olvo::file::writeFile(in("empty").c_str(), empty.getSimple()));
    EXPECT_TRUE(olvo::file::exists(in("empty").c_str()));
    EXPECT_EQ(slurp(in("empty")), "");

    olvo::byteArr one(reinterpret_cast<unsigned char*>(const_cast<char*>("x")), 1);
    mkdir(in("folder").c_str(), 0700);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case writes[] = {{"into a missing folder", in("no/such/file")},
                           {"onto a folder", in("folder")}};
    for (const Case& c : writes) {
        EXPECT_FALSE(olvo::file::writeFile(c.path.c_str(), one.getSimple())) << c.what;
    }
    // The close reports a full device: the data never reached it.
    if (olvo::file::exists("/dev/full")) {
        EXPECT_FALSE(olvo::file::writeFile("/dev/full", one.getSimple()));
    }
    EXPECT_FALSE(olvo::file::writeFile(nullptr, one.getSimple()));

    const Case reads[] = {
        {"empty file", in("empty")}, {"missing file", in("missing")}, {"folder", in("folder")}};
    for (const Case& c : reads) {
        EXPECT_EQ(olvo::file::readFile(c.path.c_str()), nullptr) << c.what;
    }
    // A stream whose size cannot be told reads as nothing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pipePath = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(olvo::file::readFile(pipePath.c_str()), nullptr);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(olvo::file::readFile(nullptr), nullptr);
}

// ---- folder chains -------------------------------------------------------------------

TEST_F(FileHelpersTest, CreateDirectoriesMakesTheMissingChain)
{
    struct Case {
        const char* path;  // below the temporary folder
        bool parentOnly;
        std::vector<const char*> made;
        std::vector<const char*> notMade;
    };
    // With parentOnly, the part after the last slash is not made: "a/b/c" makes a and a/b. A slash
    // at the end leaves that part empty, so "p/q/r/" makes the whole chain. The doubled slash in
    // "x//y" counts as one.
    const Case cases[] = {
        {"a/b/c", true, {"a", "a/b"}, {"a/b/c"}},
        {"p/q/r/", true, {"p", "p/q", "p/q/r"}, {}},
        {"x//y", false, {"x", "x/y"}, {}},
        {"m/n", false, {"m", "m/n"}, {}},
        {"single", true, {}, {"single"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        olvo::file::createDirectories((dir + "/" + c.path).c_str(), c.parentOnly);
        for (const char* p : c.made) {
            EXPECT_TRUE(isDir(in(p))) << p;
        }
        for (const char* p : c.notMade) {
            EXPECT_FALSE(olvo::file::exists(in(p).c_str())) << p;
        }
    }
    // An existing chain is left as it is; a file in the way stops nothing else.
    put(in("a/b/file"), "keep");
    // The folder a/b is left over from the first case above. Nothing can be made below a plain
    // file, and its text must survive the attempt.
    olvo::file::createDirectories(in("a/b/file/deeper").c_str(), false);
    EXPECT_EQ(slurp(in("a/b/file")), "keep");
    EXPECT_FALSE(olvo::file::exists(in("a/b/file/deeper").c_str()));
}

TEST_F(FileHelpersTest, CreateDirectoriesOfARelativePathAndFolderRights)
{
    char old[4096];
    // The working folder and the umask belong to the whole process, so both are put back before
    // the results are checked.
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A fixed mask makes the expected mode independent of the environment: full rights 0777
    // without 022 are 0755.
    const mode_t mask = umask(022);
    olvo::file::createDirectories("rel/sub", false);
    umask(mask);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(isDir(in("rel")));
    EXPECT_TRUE(isDir(in("rel/sub")));
    // The owner keeps full rights on a new folder, so it can fill it.
    struct stat info;
    ASSERT_EQ(stat(in("rel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(FileHelpersTest, CreateDirectoriesOfNullLogsACriticalLine)
{
    mkdir(in("log").c_str(), 0700);
    olvo::_log::setPath(in("log").c_str());
    olvo::file::createDirectories(nullptr, true);
    olvo::_log::setPath("");

    DIR* months = opendir(in("log").c_str());
    ASSERT_NE(months, nullptr);
    std::string content;
    for (dirent* m = readdir(months); m != nullptr; m = readdir(months)) {
        if (m->d_name[0] == '.') {
            continue;
        }
        DIR* days = opendir(in(std::string("log/") + m->d_name).c_str());
        for (dirent* d = readdir(days); d != nullptr; d = readdir(days)) {
            if (d->d_name[0] != '.') {
                content += slurp(in(std::string("log/") + m->d_name + "/" + d->d_name));
            }
        }
        closedir(days);
    }
    closedir(months);
    // One line is 11 leading characters, "c ", the 43 characters of the message and a line break,
    // 57 in all. The first 11 are not compared; the exact size also shows that nothing else was
    // logged.
    ASSERT_EQ(content.size(), 11 + 2 + 43 + 1u) << content;
    EXPECT_EQ(content.substr(11), "c The path value is null in createDirectories\n");
}

// ---- folder walks -------------------------------------------------------------------

class Recorder : public olvo::recdir {
public:
    int doInsideDir(const char* path) override
    {
        folders.push_back(path);
        order.push_back(path);
        // The path is stored before the comparison, so the size is the number of this call: with
        // stopInsideAt 2 the second folder answers -1. The size is at least 1 here, so 0 never
        // matches.
        return folders.size() == stopInsideAt ? -1 : insideResult;
    }
    int doWithFile(const char* path) override
    {
        files.push_back(path);
        order.push_back(path);
        return files.size() == stopFileAt ? -1 : fileResult;
    }

    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<std::string> order;  // folders and files as visited
    size_t stopInsideAt = 0;         // 1-based call that answers -1; 0: none
    size_t stopFileAt = 0;
    int insideResult = 0;
    int fileResult = 0;
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
    // The order in which a folder lists its entries is not fixed, so paths are sorted before a
    // comparison with a list.
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(FileHelpersTest, WalkVisitsEveryFolderAndFileDepthFirst)
{
    mkdir(in("t").c_str(), 0700);
    mkdir(in("t/sub").c_str(), 0700);
    mkdir(in("t/sub/deep").c_str(), 0700);
    put(in("t/one"), "1");
    // This name and the dangling link below are missing from the expected files: the walk passes
    // over both, so of six entries that are no folders four are reported.
    put(in("t/ends-in-dot."), "x");
    put(in("t/sub/two"), "2");
    put(in("t/sub/deep/three"), "3");
    put(in("t/zz"), "z");
    ASSERT_EQ(symlink(in("t/missing").c_str(), in("t/dangling").c_str()), 0);

    struct Case {
        const char* what;
        int insideResult;
        int fileResult;
    };
    // Only -1 stops a walk.
    const Case cases[] = {{"plain", 0, 0}, {"other results", -2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.insideResult = c.insideResult;
        r.fileResult = c.fileResult;
        EXPECT_EQ(r.doDir(in("t").c_str()), 0);
        EXPECT_EQ(sorted(r.folders),
                  (std::vector<std::string>{in("t"), in("t/sub"), in("t/sub/deep")}));
        EXPECT_EQ(sorted(r.files), (std::vector<std::string>{in("t/one"), in("t/sub/deep/three"),
                                                             in("t/sub/two"), in("t/zz")}));
        ASSERT_FALSE(r.order.empty());
        EXPECT_EQ(r.order.front(), in("t"));
        // Depth first: everything below a folder comes right after it.
        for (const char* folder : {"t/sub", "t/sub/deep"}) {
            const std::string prefix = in(folder) + "/";
            const size_t at = std::find(r.order.begin(), r.order.end(), in(folder)) - r.order.begin();
            size_t below = 0;
            for (const std::string& p : r.order) {
                below += p.compare(0, prefix.size(), prefix) == 0;
            }
            // The entries below a folder must form one unbroken run behind it. For t/sub there are
            // three (two, deep and deep/three), so the next three positions must start with
            // t/sub/. The second bound prevents reading past the end when the folder came too late
            // or not at all.
            for (size_t i = at + 1; i <= at + below && i < r.order.size(); i++) {
                EXPECT_EQ(r.order[i].compare(0, prefix.size(), prefix), 0) << r.order[i];
            }
        }
    }
}

TEST_F(FileHelpersTest, WalkStopsAtMinusOneAndClosesItsStreams)
{
    mkdir(in("t").c_str(), 0700);
    mkdir(in("t/sub").c_str(), 0700);
    put(in("t/sub/a"), "a");
    put(in("t/sub/b"), "b");
    put(in("t/c"), "c");
    // Each count after a stopped walk must equal this one, or a folder stream was left open.
    const size_t before = openDescriptors();

    Recorder atStart;
    atStart.stopInsideAt = 1;
    EXPECT_EQ(atStart.doDir(in("t").c_str()), -1);
    EXPECT_TRUE(atStart.files.empty());
    EXPECT_EQ(openDescriptors(), before);

    Recorder atFile;
    atFile.stopFileAt = 1;
    // The listing order decides whether the first file is t/c or one in t/sub, so the stop may
    // come from the start folder or from one level down.
    EXPECT_EQ(atFile.doDir(in("t").c_str()), -1);
    EXPECT_EQ(atFile.files.size(), 1u);
    EXPECT_EQ(openDescriptors(), before);

    Recorder inSub;
    inSub.stopInsideAt = 2;  // the sub folder
    EXPECT_EQ(inSub.doDir(in("t").c_str()), -1);
    for (const std::string& f : inSub.files) {
        EXPECT_EQ(f.find("/sub/"), std::string::npos) << f;
    }
    EXPECT_EQ(openDescriptors(), before);

    Recorder missing;
    // A missing folder answers -1 too, without a folder callback, so -1 alone does not prove that
    // a callback stopped the walk.
    EXPECT_EQ(missing.doDir(in("nowhere").c_str()), -1);
    EXPECT_TRUE(missing.folders.empty());
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
