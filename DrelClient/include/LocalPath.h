// Local paths of the command line against the mount point.
#pragma once

// The part of localPath below mountpoint, compared at a component boundary:
// "" for the mount point itself, "/docs" for "<mountpoint>/docs"; null when
// localPath lies elsewhere ("/mnt/kx" is not below "/mnt/k"), or either is
// null or the mount point is empty. Trailing '/' of the mount point are
// ignored, so every path is below "/". Borrowed: points into localPath.
const char* pathBelowMount(const char* mountpoint, const char* localPath);

// The part of localPath below mountpoint once both are resolved lexically
// (normalisePath; links are the kernel's business), so that
// "<mountpoint>//docs", "<mountpoint>/./docs", "<mountpoint>/x/../docs"
// and "<mountpoint>/../<its own name>/docs" all give "/docs", and the mount
// point itself gives "". Null when the resolved path lies elsewhere
// ("<mountpoint>/..", a folder beside it, any relative path), or either is
// null or the mount point is empty. Pool string.
char* resolvedBelowMount(const char* mountpoint, const char* localPath);

// An absolute path with "." components, repeated '/' and ".." resolved
// lexically ("/mnt/k/.." is "/mnt", "/.." is "/"); a trailing '/' is
// dropped. Pool string; null for null. A relative path stays relative
// ("a/../b" is "b", ".." stays "..", "a/.." is ".").
char* normalisePath(const char* path);

// The canonical absolute form of path (links and dot components resolved),
// as a pool string; null when the path cannot be resolved.
char* absPath(const char* path);
