#pragma once
// The process log: one text file a day under a root folder, one folder a month.

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include "olvo/string.h"
#include "olvo/thread.h"

namespace olvo {

class _log : private mutex4class<_log> {
public:
    enum log_type : int32_t {
        log_info = 1,
        log_warn = 2,
        log_err = 3,
        log_critical = 4
    };

    // A source of the current time in seconds since the epoch. Null (the
    // default) reads the system clock through datetime::getCurrent().
    typedef time_t (*clockSource)();

    // The one log object of the process, made on the first call.
    static _log* instance();

    // Points the log at its root folder. An empty text or a folder that does
    // not exist switches logging off. Called once, before other threads run.
    static void setPath(const char* path);
    static void setPath(char* path) { setPath(static_cast<const char*>(path)); }
    static const char* getPath();

    // Replaces the clock that stamps lines and picks files (null: system clock).
    static void setClock(clockSource source);

    // Mode given to a new month folder (the umask applies); 07777 by default.
    static void setFolderMode(unsigned int mode);
    // When on, every line that reaches its file is also written to standard
    // output, ended by CR LF. Off by default.
    static void setConsoleEcho(bool on);

    // One line at the level; printf rules. A log file that cannot be opened
    // is reported on standard error and the line is lost; nothing is raised.
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void err(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void critical(const char* format, ...) __attribute__((format(printf, 2, 3)));

    virtual ~_log();

    // Writes one line. Raises a text (char*) "can't open _log file[<root>]"
    // when the day file cannot be opened; the text stays valid on the raising
    // thread until its next failed line. The month folder and the day file
    // are never reached through a link: a link at either name, or a day file
    // that is not a regular file, is such a failed open. A new day file gets
    // mode 0644 whatever the umask.
    virtual void writelog(log_type type, char* text);

    // Class and module fields; they show in lines only while
    // ignoreClassAndModule is false, which nothing changes.
    void setModule(const char* value);
    void setClass(const char* big, const char* small);
    void setFile(const char* value);
    const char* getModule();
    const char* getBigClass();
    const char* getSmallClass();
    const char* getFile();

protected:
    _log();

    // Formats and writes one line; reports a failed open on standard error.
    void vlog(log_type type, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    static olvo::string path;

    bool ignoreClassAndModule;
    olvo::string module;
    olvo::string classBig;
    olvo::string classSmall;
    olvo::string file;

private:
    _log(const _log&) = delete;
    _log& operator=(const _log&) = delete;
};

}  // namespace olvo
