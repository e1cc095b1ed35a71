#pragma once
// Local paths, files and folders.

#include <sys/stat.h>
#include <sys/types.h>

#include "olvo/array.h"
#include "olvo/string.h"

namespace olvo {

class file {
public:
    file(char* path, bool normalise = true);
    file(const char* path, bool normalise = true);
    virtual ~file();

    // Stores the path with every backslash turned into '/'.
    void set(char* path);
    void set(const char* path);

    // Text after / before the last separator (0 means '/').
    char* name(char pathToken = 0);
    char* parentPath(char pathToken = 0);

    static char* combinePath(const char* _basePath, const char* _subPath);
    static bool exists(const char* path);
    static char* modeCharEncoding(struct stat* info);
    // True when the whole array was written and the file closed cleanly.
    static bool writeFile(const char* file, byteArrRef* buffer);
    // The whole file in a new array (caller deletes), or null.
    static byteArr* readFile(const char* file);
    static void createDirectories(const char* _path, bool parentOnly);

protected:
    olvo::string _path;

private:
    file(const file&) = delete;
    file& operator=(const file&) = delete;
};

// Depth-first walk over a folder tree; a hook result of -1 stops the walk.
class recdir {
public:
    virtual ~recdir() {}
    virtual int doDir(const char* path);
    virtual int doInsideDir(const char* path);
    virtual int doWithFile(const char* path);
};

// mkdir with full rights less the umask; the result of mkdir.
int uni_mkdir(const char* path);
// The text itself.
const char* uni_format(const char* text);

}  // namespace olvo
