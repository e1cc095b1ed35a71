/*
 * Writes log lines into one file per day, in one folder per month below a root path, through a
 * single shared log object. The level methods pass their arguments to vlog(), which formats the
 * text and gives it to writelog(), where the file is chosen, the line stamped and appended.
 * setPath() has to name an existing path first; until then lines are dropped. A failed open is
 * raised as text and caught in vlog(), so it reaches stderr and not the caller.
 */
#include "olvo/log.h"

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
    // The guard lasts to the end of the method and covers the member file, which every written
    // line changes.
    blocking guard(this);
    if (path.isEmpty()) {
        return;
    }

    // The file is chosen by the first reading of the clock.
    datetime day(readClock());
    char month[32];
    snprintf(month, sizeof(month), "%04d%02d", day.getYear(), day.getMonth());
    // Day 3 gives 03, so the line goes to 03.log in the month's folder. This overwrites a name set
    // with setFile().
    file.format("%02d", day.getDay());

    const char* root = path.get();
    const size_t rootLength = strlen(root);
    olvo::string folder;
    // The path is not empty here, so rootLength - 1 is a valid index. A root with or without a
    // closing slash gives the same folder.
    folder.format("%s%s%s", root, root[rootLength - 1] == '/' ? "" : "/", month);
    olvo::string fileName;
    fileName.format("%s%c%s.log", folder.get(), '/', file.get());

    // Tried for every line. It fails when the folder already exists, which is why the result is
    // not looked at.
    mkdir(folder.get(), static_cast<mode_t>(g_folderMode.load()));
    if (chown(folder.get(), getuid(), getgid()) != 0) {
        // Usually made earlier or by somebody else; the open below decides.
    }

    // An existing file without write permission drops the line silently; a missing one goes on to
    // be created by fopen().
    if (access(fileName.get(), F_OK) == 0 && access(fileName.get(), W_OK) != 0) {
        return;
    }

    dayFile out(fopen(fileName.get(), "a+"));
    if (out.fp == nullptr) {
        t_raised.format("can't open _log file[%s]", root);
        throw t_raised.get();
    }

    // The stamp comes from a second reading.
    datetime stamp(readClock());
    olvo::string line;
    // As the file was chosen by the earlier reading, a line written right at midnight can carry
    // the new day's time in the old day's file.
    line.format("[%02d:%02d:%02d] %s", stamp.getHour(), stamp.getMinute(), stamp.getSecond(),
                tagOf(type));
    // The constructor sets this flag to true, and while it stays so the module and class fields
    // are left out.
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
    // The echo comes after the file write and only for lines that got that far; it ends in CR LF,
    // the file's line in a bare line feed.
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
