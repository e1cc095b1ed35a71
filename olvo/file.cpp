/*
 * Wraps file system calls for path text, whole-file reading and writing, folder creation and
 * recursive walks. A file object keeps a path, with backslashes turned into slashes when asked,
 * while the reading, writing and joining methods work on the paths passed to them. recdir walks a
 * tree, building each entry's path with combinePath() and handing folders and files to its hook
 * methods; a -1 from a hook stops the whole walk.
 */
#include "olvo/file.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "olvo/log.h"
#include "olvo/strfunc.h"

namespace olvo {

// ---------------------------------------------------------------- file

file::file(char* path, bool normalise) : file(static_cast<const char*>(path), normalise) {}

file::file(const char* path, bool normalise)
{
    if (normalise) {
        set(path);
    } else {
        _path = path;
    }
}

file::~file() {}

void file::set(char* path)
{
    set(static_cast<const char*>(path));
}

void file::set(const char* path)
{
    _path = path;
    char* text = _path.get();
    if (text == nullptr) {
        return;
    }
    for (char* p = text; *p != 0; p++) {
        if (*p == '\\') {
            *p = '/';
        }
    }
}

char* file::name(char pathToken)
{
    const char token = pathToken != 0 ? pathToken : '/';
    char* text = _path.get();
    if (text == nullptr) {
        return nullptr;
    }
    const char* last = strrchr(text, token);
    if (last == nullptr) {
        return text;
    }
    return makeString(last + 1);
}

char* file::parentPath(char pathToken)
{
    const char token = pathToken != 0 ? pathToken : '/';
    const char* text = _path.get();
    const char* last = text != nullptr ? strrchr(text, token) : nullptr;
    // A path such as /a, whose only separator is its first character, yields an empty parent just
    // like a path without one; a/b/c gives a/b.
    if (last == nullptr || last == text) {
        return makeString("");
    }
    return makeString(text, static_cast<size_t>(last - text));
}

char* file::combinePath(const char* _basePath, const char* _subPath)
{
    if (_basePath == nullptr || *_basePath == 0) {
        return const_cast<char*>(_subPath);
    }
    const char* sub = _subPath != nullptr ? _subPath : "";
    int baseLength = static_cast<int>(strlen(_basePath));
    // One slash is dropped from the base, and one is added only if sub lacks it, so a/ with /b and
    // a with b both give a/b. A base of / shrinks to length 0, and etc still becomes /etc.
    if (_basePath[baseLength - 1] == '/') {
        baseLength--;
    }
    if (*sub == '/') {
        return makeFormatString("%.*s%s", baseLength, _basePath, sub);
    }
    return makeFormatString("%.*s%c%s", baseLength, _basePath, '/', sub);
}

bool file::exists(const char* path)
{
    struct stat info;
    return path != nullptr && stat(path, &info) == 0;
}

// A plain file of mode 0644 gives -rw-r--r--. and a folder of 0755 gives drwxr-xr-x. with the
// closing dot included; null info reads as mode 0, so ten dashes and the dot come out.
char* file::modeCharEncoding(struct stat* info)
{
    static const unsigned int bits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    static const char marks[9] = {'r', 'w', 'x', 'r', 'w', 'x', 'r', 'w', 'x'};
    char text[12];
    const unsigned int mode = info != nullptr ? static_cast<unsigned int>(info->st_mode) : 0;
    text[0] = (mode & 040000) != 0 ? 'd' : '-';
    for (int i = 0; i < 9; i++) {
        text[i + 1] = (mode & bits[i]) != 0 ? marks[i] : '-';
    }
    text[10] = '.';
    text[11] = 0;
    return makeString(text);
}

bool file::writeFile(const char* fileName, byteArrRef* buffer)
{
    if (fileName == nullptr || buffer == nullptr) {
        return false;
    }
    FILE* f = fopen(fileName, "wb");
    if (f == nullptr) {
        return false;
    }
    // The data goes out as one item of length bytes, so the count is 1 only when all of it was
    // taken; a partial write or an empty buffer gives 0.
    const size_t written =
        buffer->buffer != nullptr ? fwrite(buffer->buffer, buffer->length, 1, f) : 0;
    // The data only counts as written once the close has flushed it.
    const bool closed = fclose(f) == 0;
    return written == 1 && closed;
}

// The caller owns the result. Null stands for a file that cannot be read in full, a folder and an
// empty file alike.
byteArr* file::readFile(const char* fileName)
{
    if (fileName == nullptr) {
        return nullptr;
    }
    FILE* f = fopen(fileName, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    // A folder opens, but its "size" is no byte count.
    struct stat info;
    if (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode) || fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        return nullptr;
    }
    const long size = ftell(f);
    if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
        // A size that cannot be told, or nothing to read.
        fclose(f);
        return nullptr;
    }
    byteArr* result = new byteArr(static_cast<size_t>(size));
    const size_t got = fread(result->buffer, static_cast<size_t>(size), 1, f);
    fclose(f);
    if (got != 1) {
        delete result;
        return nullptr;
    }
    return result;
}

void file::createDirectories(const char* _path, bool parentOnly)
{
    if (_path == nullptr) {
        _log::instance()->critical("The path value is null in createDirectories");
        return;
    }
    olvo::string whole(_path);
    strArr* pieces = whole.split("/");
    size_t count = pieces->length;
    // parentOnly suits paths that end in a file name: a/b/c.txt then makes a and a/b.
    if (parentOnly && count > 0) {
        count--;
    }
    const bool absolute = _path[0] == '/';
    olvo::string built;
    for (size_t i = 0; i < count; i++) {
        olvo::string* piece = pieces->get(i);
        const char* text = piece->get() != nullptr ? piece->get() : "";
        if (built.isEmpty()) {
            const size_t n = strlen(text);
            const bool drive = n > 0 && text[n - 1] == ':';
            built = absolute && !drive ? "/" : "";
        } else {
            built += "/";
        }
        built += text;
        struct stat info;
        // built grows by one piece a round, so each parent is dealt with before the folder inside
        // it, and paths that already exist are left alone.
        if (stat(built.get() != nullptr ? built.get() : "", &info) != 0) {
            uni_mkdir(built.get() != nullptr ? built.get() : "");
        }
    }
    delete pieces;
}

// ---------------------------------------------------------------- recdir

namespace {

// Closes a folder stream on every way out of a walk.
class dirStream {
public:
    explicit dirStream(DIR* d) : dir(d) {}
    ~dirStream()
    {
        if (dir != nullptr) {
            closedir(dir);
        }
    }
    DIR* dir;

private:
    // A copy would close the same stream a second time.
    dirStream(const dirStream&) = delete;
    dirStream& operator=(const dirStream&) = delete;
};

}  // namespace

int recdir::doDir(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    dirStream stream(opendir(path));
    if (stream.dir == nullptr) {
        return -1;
    }
    // The hook sees a folder before its entries, and only once the folder could be opened.
    if (doInsideDir(path) == -1) {
        return -1;
    }
    for (struct dirent* entry = readdir(stream.dir); entry != nullptr;
         entry = readdir(stream.dir)) {
        const olvo::string joined(file::combinePath(path, entry->d_name));
        const char* full = joined.get();
        // The trailing dot test keeps out the entries . and .., which would send the walk back
        // into the same folder or its parent.
        if (full == nullptr || *full == 0 || full[strlen(full) - 1] == '.') {
            continue;
        }
        struct stat info;
        if (stat(full, &info) != 0) {
            continue;
        }
        const int result = (info.st_mode & 040000) != 0 ? doDir(full) : doWithFile(full);
        // The -1 travels up through every level, also when it comes from a subfolder that could
        // not be opened.
        if (result == -1) {
            return -1;
        }
    }
    return 0;
}

int recdir::doInsideDir(const char*)
{
    return 0;
}

int recdir::doWithFile(const char*)
{
    return 0;
}

// ---------------------------------------------------------------- free functions

int uni_mkdir(const char* path)
{
    // Full rights less the umask: the owner must be able to make the next
    // folder of a chain inside this one.
    return mkdir(path, 0777);
}

// The result is the argument itself, with no copy made, so it lives only as long as the caller's
// text.
const char* uni_format(const char* text)
{
    return text;
}

}  // namespace olvo
