#include "olvo/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "olvo/datetime.h"
#include "olvo/strfunc.h"

namespace olvo {

olvo::string _log::path;

namespace {

// Clock, folder mode and echo are atomic because their setters take no lock while other threads
// may be writing lines.
std::atomic<_log::clockSource> g_clock{nullptr};
std::atomic<unsigned int> g_folderMode{07777};
std::atomic<bool> g_echo{false};

// The text raised by a failed open; it lives on the raising thread until
// that thread's next failed line, so a handler may read it after unwinding.
thread_local olvo::string t_raised;

datetime readClock()
{
    const _log::clockSource source = g_clock.load();
    if (source == nullptr) {
        return datetime(datetime::getCurrent());
    }
    datetime now;
    now.set(static_cast<long long>(source()));
    return now;
}

const char* tagOf(_log::log_type type)
{
    switch (type) {
    case _log::log_info: return "i ";
    case _log::log_warn: return "w ";
    case _log::log_err: return "e ";
    case _log::log_critical: return "c ";
    default: return "* ";
    }
}

// Mode of a new day file, whatever the umask.
const mode_t kDayFileMode = 0644;

// Closes the month folder's descriptor (an O_PATH one: it needs no read
// right on the folder) on every way out of a line.
class folderHandle {
public:
    explicit folderHandle(int f) : fd(f) {}
    ~folderHandle()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    int fd;

private:
    folderHandle(const folderHandle&) = delete;
    folderHandle& operator=(const folderHandle&) = delete;
};

// Opens the day file `name` in the month folder for appending, creating it
// with kDayFileMode when it is missing. A link at the name is never
// followed, and anything but a regular file is refused (non-blocking, so a
// planted FIFO cannot hold the line up). Null when the file cannot be used.
FILE* openDayFile(int folder, const char* name)
{
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(folder, name, flags | O_CREAT | O_EXCL, kDayFileMode);
    if (fd >= 0) {
        if (fchmod(fd, kDayFileMode) != 0) {
            // The umask's mode stays; the line is still written.
        }
    } else if (errno == EEXIST) {
        fd = openat(folder, name, flags);
    }
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
    }
    return fp;
}

// Closes the day file on every way out of a line.
class dayFile {
public:
    explicit dayFile(FILE* f) : fp(f) {}
    ~dayFile()
    {
        if (fp != nullptr) {
            fclose(fp);
        }
    }
    FILE* fp;

private:
    dayFile(const dayFile&) = delete;
    dayFile& operator=(const dayFile&) = delete;
};

}  // namespace

_log::_log() : ignoreClassAndModule(true), module("."), classBig("."), classSmall("."), file()
{
    // Made before the log so that it is still there while the log goes away.
    classMutex::instance();
}

_log::~_log() {}

_log* _log::instance()
{
    // Built on the first call, which C++ makes safe between threads; later calls return the same
    // object.
    static _log theLog;
    return &theLog;
}

void _log::setPath(const char* root)
{
    path = root;
    if (path.isEmpty()) {
        return;
    }
    struct stat info;
    if (stat(path.get(), &info) != 0) {
        // A path that does not exist is cleared, which turns the log off, since writelog() returns
        // at once on an empty path.
        path = "";
    }
}

const char* _log::getPath()
{
    return path.get();
}

void _log::setClock(clockSource source)
{
    g_clock.store(source);
}

void _log::setFolderMode(unsigned int mode)
{
    g_folderMode.store(mode);
}

void _log::setConsoleEcho(bool on)
{
    g_echo.store(on);
}

void _log::vlog(log_type type, const char* format, va_list args)
{
    if (format == nullptr) {
        return;
    }
    va_list measure;
    // Measuring uses up a va_list, so it works on a copy and args is left for the second
    // vsnprintf().
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return;
    }
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(length) + 1]);
    vsnprintf(text.get(), static_cast<size_t>(length) + 1, format, args);
    try {
        writelog(type, text.get());
    } catch (char* failure) {
        // A log that cannot be written must not end the caller.
        fprintf(stderr, "%s\r\n", failure != nullptr ? failure : "");
    } catch (const char* failure) {
        fprintf(stderr, "%s\r\n", failure != nullptr ? failure : "");
    }
}

void _log::warn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(log_warn, format, args);
    va_end(args);
}

void _log::err(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(log_err, format, args);
    va_end(args);
}

void _log::critical(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(log_critical, format, args);
    va_end(args);
}

void _log::writelog(log_type type, char* text)
{
    blocking guard(this);
    if (path.isEmpty()) {
        return;
    }

    // The file is chosen by the first reading of the clock.
    datetime day(readClock());
    char month[32];
    snprintf(month, sizeof(month), "%04d%02d", day.getYear(), day.getMonth());
    file.format("%02d", day.getDay());

    const char* root = path.get();
    const size_t rootLength = strlen(root);
    olvo::string folder;
    folder.format("%s%s%s", root, root[rootLength - 1] == '/' ? "" : "/", month);

    mkdir(folder.get(), static_cast<mode_t>(g_folderMode.load()));
    // Neither the month folder nor the day file is reached through a link:
    // a link planted at either name would have the lines appended to a file
    // of somebody else's choosing. Both are refused like a failed open.
    folderHandle monthFolder(open(folder.get(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (monthFolder.fd < 0) {
        t_raised.format("can't open _log file[%s]", root);
        throw t_raised.get();
    }
    if (fchownat(monthFolder.fd, "", getuid(), getgid(), AT_EMPTY_PATH) != 0) {
        // Usually made earlier or by somebody else; the open below decides.
    }

    olvo::string dayName;
    dayName.format("%s.log", file.get());
    struct stat info;
    if (fstatat(monthFolder.fd, dayName.get(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        faccessat(monthFolder.fd, dayName.get(), W_OK, 0) != 0) {
        return;
    }

    dayFile out(openDayFile(monthFolder.fd, dayName.get()));
    if (out.fp == nullptr) {
        t_raised.format("can't open _log file[%s]", root);
        throw t_raised.get();
    }

    // The stamp comes from a second reading.
    datetime stamp(readClock());
    olvo::string line;
    line.format("[%02d:%02d:%02d] %s", stamp.getHour(), stamp.getMinute(), stamp.getSecond(),
                tagOf(type));
    if (!ignoreClassAndModule) {
        olvo::string fields;
        fields.format("%s %s %s ", module.get() != nullptr ? module.get() : "",
                      classBig.get() != nullptr ? classBig.get() : "",
                      classSmall.get() != nullptr ? classSmall.get() : "");
        line += fields.get();
    }
    line += (text != nullptr ? text : "");

    fputs(line.get(), out.fp);
    fputc('\n', out.fp);
    if (g_echo.load()) {
        fprintf(stdout, "%s\r\n", line.get());
        fflush(stdout);
    }
}

void _log::setModule(const char* value)
{
    module = value;
}

void _log::setClass(const char* big, const char* small)
{
    classBig = big;
    classSmall = small;
}

void _log::setFile(const char* value)
{
    file = value;
}

const char* _log::getModule()
{
    return module.get();
}

const char* _log::getBigClass()
{
    return classBig.get();
}

const char* _log::getSmallClass()
{
    return classSmall.get();
}

// After a written line this is the two-digit day of that line, not the full file name.
const char* _log::getFile()
{
    return file.get();
}

}  // namespace olvo
