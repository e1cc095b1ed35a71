#include "LocalPath.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "olvo/strfunc.h"
#include "olvo/string.h"

const char* pathBelowMount(const char* mountpoint, const char* localPath) {
    if (mountpoint == nullptr || localPath == nullptr || *mountpoint == '\0')
        return nullptr;
    size_t baseLength = std::strlen(mountpoint);
    // Trailing slashes don't count, so "/mnt/" equals "/mnt"; "/" shrinks to length 0 and matches
    // every absolute path.
    while (baseLength > 0 && mountpoint[baseLength - 1] == '/')
        baseLength--;
    if (std::strncmp(localPath, mountpoint, baseLength) != 0)
        return nullptr;
    const char* rest = localPath + baseLength;
    // The match must end at a part boundary: "/mnt/ab" isn't below "/mnt/a". The mountpoint itself
    // yields an empty rest, not null.
    if (*rest != '\0' && *rest != '/')
        return nullptr;
    return rest;
}

char* resolvedBelowMount(const char* mountpoint, const char* localPath) {
    if (mountpoint == nullptr || localPath == nullptr || *mountpoint == '\0')
        return nullptr;
    const std::string base = olvo::string(normalisePath(mountpoint)).get();
    const std::string path = olvo::string(normalisePath(localPath)).get();
    const char* rest = pathBelowMount(base.c_str(), path.c_str());
    return rest != nullptr ? olvo::makeString(rest) : nullptr;
}

char* normalisePath(const char* path) {
    if (path == nullptr)
        return nullptr;
    const bool absolute = *path == '/';
    std::vector<std::string> parts;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/')
            ++end;
        std::string part(p, static_cast<size_t>(end - p));
        p = end;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // "/a/../b" becomes "/b". At the root ".." vanishes; a relative path keeps leading
            // ones, as in "../x".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    if (out.empty())
        out = ".";
    return olvo::makeString(out.c_str());
}

char* absPath(const char* path) {
    if (path == nullptr)
        return nullptr;
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and fails for a path that doesn't exist, which gives null.
    if (realpath(path, resolved) == nullptr)
        return nullptr;
    return olvo::makeString(resolved);
}
