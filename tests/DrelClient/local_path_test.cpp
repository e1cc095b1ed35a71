// Local paths against the mount point: the part below it, at a component
// boundary, before and after lexical resolution, and that normal form.
#include <gtest/gtest.h>

#include <string>

#include "LocalPath.h"

namespace {

// Null becomes "(null)" so that the tables can tell it from an empty string: "/mnt/k" against
// itself gives "", while "/mnt/kx/docs" gives null.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

TEST(LocalPath, BelowTheMountPoint) {
    struct Row {
        const char* mount;
        const char* path;
        const char* rest;
    };
    const Row rows[] = {
        {"/mnt/k", "/mnt/k/docs", "/docs"}, {"/mnt/k", "/mnt/k", ""},       {"/mnt/k/", "/mnt/k/a/b", "/a/b"},
        {"/mnt/k", "/mnt/kx/docs", nullptr}, {"/mnt/k", "/mnt", nullptr},   {"/mnt/k", "docs", nullptr},
        {"/", "/home/u", "/home/u"},         {"", "/mnt/k", nullptr},       {nullptr, "/a", nullptr},
        {"/mnt/k", nullptr, nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(pathBelowMount(r.mount, r.path)), text(r.rest)) << text(r.mount) << " " << text(r.path);
}

// Resolved first, then tested against the mount point: every spelling of
// a path inside it maps, nothing that resolves outside does.
TEST(LocalPath, ResolvedBeforeTheMountPointTest) {
    struct Row {
        const char* mount;
        const char* path;
        const char* rest;
    };
    const Row rows[] = {
        {"/mnt/k", "/mnt/k/../k/docs/a.txt", "/docs/a.txt"},
        {"/mnt/k", "/mnt/k/./docs/a.txt", "/docs/a.txt"},
        {"/mnt/k", "/mnt/k//docs/a.txt", "/docs/a.txt"},
        {"/mnt/k", "/mnt/k/docs/../docs/a.txt", "/docs/a.txt"},
        {"/mnt/k", "//mnt/./k/docs/", "/docs"},
        {"/mnt//k/", "/mnt/k/docs", "/docs"},
        {"/mnt/k", "/mnt/k", ""},
        {"/mnt/k", "/mnt/k/", ""},
        {"/mnt/k", "/mnt/k/docs/..", ""},
        {"/mnt/k", "/mnt/x/../k", ""},
        {"/mnt/k", "/mnt/k/..", nullptr},
        {"/mnt/k", "/mnt/k/../other", nullptr},
        {"/mnt/k", "/mnt/k/../kx/docs", nullptr},
        {"/mnt/k", "/mnt/kx", nullptr},
        {"/mnt/k", "/mnt/k/docs/../../../etc/passwd", nullptr},
        {"/mnt/k", "docs/a.txt", nullptr},
        {"/mnt/k", "./docs", nullptr},
        {"/mnt/k", "../k/docs", nullptr},
        {"/", "/../etc", "/etc"},
        {"", "/mnt/k", nullptr},
        {nullptr, "/mnt/k", nullptr},
        {"/mnt/k", nullptr, nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(resolvedBelowMount(r.mount, r.path)), text(r.rest)) << text(r.mount) << " " << text(r.path);
}

TEST(LocalPath, NormalForm) {
    struct Row {
        const char* path;
        const char* normal;
    };
    // In "/a/../../b" the first ".." removes "a"; the second finds nothing above the root and is
    // dropped, which leaves "/b". A relative path has no such floor: ".." stays as it is, and
    // "a/.." becomes "." rather than an empty string.
    const Row rows[] = {
        {"/mnt/k/..", "/mnt"}, {"/mnt/k/.", "/mnt/k"},   {"/..", "/"},       {"/", "/"},
        {"//a//b/", "/a/b"},   {"/a/./b/../c", "/a/c"}, {"/a/../../b", "/b"}, {"a/../b", "b"},
        {"..", ".."},          {"a/..", "."},           {nullptr, nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(normalisePath(r.path)), text(r.normal)) << text(r.path);
}

} // namespace
