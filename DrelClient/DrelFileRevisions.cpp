// Remote file: revisions, the local copy routine and the temporary folder
// for fetched revisions.
//
// The temporary folder sits in the world-writable /tmp, so it is created
// by this process (mode 0700) and checked before every use without
// following links: a folder owned by this process's user that no one else
// may write to. Copies are created with O_NOFOLLOW and mode 0600. The name
// of the appliance's revision copy is joined to two folders, so it must be
// one plain file name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "DrelFile.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/file.h"
#include "olvo/log.h"
#include "olvo/smartptr.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

const char* textOf(const char* s) { return s != nullptr ? s : ""; }

std::mutex& tempSync() {
    static std::mutex m;
    return m;
}

// The temporary folder's path; guarded by tempSync().
olvo::string& tempFolderText() {
    static olvo::string text;
    return text;
}

// Closes a FILE on every way out.
struct fileCloser {
    FILE* f;
    explicit fileCloser(FILE* file) : f(file) {}
    ~fileCloser() {
        if (f != nullptr)
            fclose(f);
    }
    fileCloser(const fileCloser&) = delete;
    fileCloser& operator=(const fileCloser&) = delete;
};

// The target of a copy: created or truncated, mode copyMode, never through
// a symbolic link.
FILE* openTarget(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, DrelFile::copyMode);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr)
        ::close(fd);
    return f;
}

bool copyOneFile(const char* source, const char* dest) {
    FILE* in = fopen(source, "rb");
    if (in == nullptr) {
        olvo::_log::instance()->err("Can't open source file causes failed to move file");
        return false;
    }
    fileCloser inGuard(in);
    FILE* out = openTarget(dest);
    if (out == nullptr) {
        olvo::_log::instance()->err("Can't open destination file");
        return false;
    }
    fileCloser outGuard(out);
    fseek(in, 0, SEEK_SET);
    fseek(out, 0, SEEK_SET);
    char block[DrelFile::copyBlockSize];
    for (;;) {
        size_t n = fread(block, 1, sizeof(block), in);
        if (n == 0)
            break;
        if (fwrite(block, n, 1, out) != 1) {
            olvo::_log::instance()->err("Can't write data on target file causes failed to move file");
            return false;
        }
    }
    outGuard.f = nullptr;
    if (fclose(out) != 0) {
        olvo::_log::instance()->err("Can't write data on target file causes failed to move file");
        return false;
    }
    return true;
}

bool copyTree(const char* source, const char* dest, bool top) {
    struct stat st;
    // The source named by the caller may be reached through a link; inside
    // a folder links are skipped (a loop would recurse without end).
    if ((top ? stat(source, &st) : lstat(source, &st)) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    if ((st.st_mode & 0x4000) == 0)
        return copyOneFile(source, dest);
    DIR* dir = opendir(source);
    if (dir == nullptr)
        return true;
    bool ok = true;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        olvo::string from(olvo::file::combinePath(source, entry->d_name));
        olvo::string to(olvo::file::combinePath(dest, entry->d_name));
        // Links are not followed, and special files (a pipe would block the
        // copy for ever) are not copied.
        struct stat est;
        if (lstat(from.get(), &est) != 0 || !(S_ISREG(est.st_mode) || S_ISDIR(est.st_mode)))
            continue;
        olvo::file::createDirectories(to.get(), true);
        if (!copyTree(from.get(), to.get(), false)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

bool isLink(const char* path) {
    struct stat st;
    return path == nullptr || lstat(path, &st) != 0 || S_ISLNK(st.st_mode);
}

} // namespace

// ---- revision requests ----

int DrelFile::createRevision(const char* path, const char* comment) {
    TRCreateRevision tr;
    tr.vPath = textOf(path);
    tr.vComment = textOf(comment);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool() ? tr.vVersion.get() : 0;
}

int DrelFile::getRevisionCount(const char* path) {
    TRGetRevisionCount tr;
    tr.vPath = textOf(path);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool() ? tr.vCount.get() : 0;
}

DrelFile::RevisionInfo* DrelFile::getRevisionInfo(const char* path, int seq) {
    TRGetRevisionInfo tr;
    tr.vPath = textOf(path);
    tr.vSeq = static_cast<short>(seq);
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return nullptr;
    RevisionInfo* info = new RevisionInfo();
    unsigned long long low = static_cast<uint32_t>(tr.vSizeLow.get());
    unsigned long long high = static_cast<uint32_t>(tr.vSizeHigh.get());
    info->size = static_cast<long long>((high << 32) | low);
    if (tr.vCreatedAt.get() != nullptr)
        info->created.setTime(tr.vCreatedAt.get());
    info->userId = textOf(tr.vUserId.get());
    info->userName = textOf(tr.vUserName.get());
    info->comment = textOf(tr.vComment.get());
    return info;
}

bool DrelFile::setRevisionComment(const char* path, int seq, const char* comment) {
    TRSetRevisionComment tr;
    tr.vPath = textOf(path);
    tr.vSeq = static_cast<short>(seq);
    tr.vComment = textOf(comment);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

bool DrelFile::backToRevision(const char* path, int seq) {
    TRBackToRevision tr;
    tr.vPath = textOf(path);
    tr.vSeq = static_cast<short>(seq);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

bool DrelFile::cleansingRevision(const char* path, int seq) {
    TRCleansingRevision tr;
    tr.vPath = textOf(path);
    tr.vSeq = static_cast<short>(seq);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

char* DrelFile::getRevision(const char* serverPath, const char* localPath, int seq) {
    TRGetRevision tr;
    tr.vPath = textOf(serverPath);
    tr.vSeq = static_cast<short>(seq);
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return nullptr;
    olvo::string name(textOf(tr.vTempFile.get()));
    bool copied = false;
    olvo::string target;
    if (!isPlainName(name.get())) {
        olvo::_log::instance()->err("The appliance named the revision copy '%s', which is no plain file name",
                                    name.get());
    } else if (prepareTempFolder()) {
        olvo::string folder(getTempFolder());
        target = olvo::file::combinePath(folder.get(), name.get());
        olvo::file local(textOf(localPath));
        olvo::string source(olvo::file::combinePath(local.parentPath(), name.get()));
        copied = copyFile(source.get(), target.get());
    }
    // The appliance removes its copy in every case.
    TRRemoveRevisionTempFile remove;
    remove.vPath = name.get();
    tryRequest(&remove, getNetwork());
    return copied ? olvo::makeString(target.get()) : nullptr;
}

// ---- copies and the temporary folder ----

bool DrelFile::copyFile(const char* _sourcePath, const char* _destPath) {
    if (_sourcePath == nullptr || _destPath == nullptr)
        return false;
    return copyTree(_sourcePath, _destPath, true);
}

void DrelFile::setTempFolder() {
    std::lock_guard<std::mutex> guard(tempSync());
    olvo::string& folder = tempFolderText();
    if (!folder.isEmpty())
        return;
    folder = tempFolderPath;
    olvo::file::createDirectories(tempFolderPath, true);
}

olvo::string DrelFile::getTempFolder() {
    std::lock_guard<std::mutex> guard(tempSync());
    return olvo::string(tempFolderText().get());
}

void DrelFile::useTempFolder(const char* folder) {
    std::lock_guard<std::mutex> guard(tempSync());
    tempFolderText() = textOf(folder);
}

bool DrelFile::isPlainName(const char* name) {
    if (name == nullptr || *name == 0)
        return false;
    if (strchr(name, '/') != nullptr)
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strlen(name) <= maxTempNameLength;
}

bool DrelFile::prepareTempFolder() {
    setTempFolder();
    olvo::string folder(getTempFolder());
    const char* path = folder.get();
    if (::mkdir(path, tempFolderMode) != 0 && errno != EEXIST) {
        olvo::_log::instance()->err("Can't create the temporary folder %s", path);
        return false;
    }
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        olvo::_log::instance()->err("The temporary folder %s is not a private folder of this user", path);
        return false;
    }
    return true;
}

void DrelFile::cleasningTempFolder() {
    setTempFolder();
    olvo::string folder(getTempFolder());
    CleansingTempFolder walker;
    walker.doDir(folder.get());
}

// ---- the walker ----

int CleansingTempFolder::doInsideDir(const char* path) {
    (void)path;
    return 0;
}

int CleansingTempFolder::doWithFile(const char* path) {
    if (!isLink(path))
        targetFiles.add(olvo::newString(path));
    return 0;
}

int CleansingTempFolder::doDir(const char* path) {
    // The base walker reaches a linked folder through stat: not followed.
    if (isLink(path))
        return 0;
    int result = olvo::recdir::doDir(path);
    olvo::vectPos pos = targetFiles.getFirstPos();
    while (pos != nullptr) {
        char* file = targetFiles.getNext(&pos);
        // An O_PATH descriptor needs no right on the file, so a copy without
        // its owner's read bit gets the write bit too; with O_NOFOLLOW it
        // holds a link itself, which the check below leaves alone. fchmod
        // refuses such a descriptor: the mode is set through its /proc name,
        // which names the file held and is never another one.
        int fd = ::open(file, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char held[32];
            snprintf(held, sizeof held, "/proc/self/fd/%d", fd);
            ::chmod(held, (st.st_mode & 07777) | 0x80);
        }
        ::close(fd);
    }
    return result;
}

} // namespace drelTransfer
