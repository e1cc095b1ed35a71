// olvo::profile: INI file in memory, saved through a temporary file.
#include "olvo/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "olvo/log.h"

namespace olvo {

namespace {

// Lines are read in pieces of at most this many bytes minus one.
const int kLineBuffer = 4096;

// The bounds of `text` (length `n`) without its blanks at both ends.
void trimBlanks(const char*& text, size_t& n) {
    // Only the space character counts as a blank; tabs and carriage returns stay part of the text.
    while (n > 0 && *text == ' ') {
        ++text;
        --n;
    }
    // Example: "  ab " comes in with n = 5, leaves the first loop two bytes further on with n = 3,
    // and ends here with n = 2.
    while (n > 0 && text[n - 1] == ' ')
        --n;
}

// Mode of the file and of its temporary copy, whatever the umask: only the
// owner may change the settings.
const mode_t kFileMode = 0644;

// A trimmed copy of a name; NULL counts as the empty name.
string trimmedName(const char* name) {
    const char* p = name == nullptr ? "" : name;
    size_t n = std::strlen(p);
    trimBlanks(p, n);
    return string(p, static_cast<unsigned int>(n));
}

// Number of names a save tries for its temporary file before it gives up.
const int kTemporaryNameAttempts = 100;

// Tells apart the temporary files of the saves of one process.
std::atomic<unsigned long> g_saveSerial{0};

// Creates the temporary file of one save under a name of its own,
// "<file>.tmp.<process id>.<serial>", and opens it for writing. The name is
// created exclusively and without following a link: when anything is at it
// (a file of another save, a link someone planted) the next serial is
// tried, so a save never writes into, or removes, a file it did not make.
// *tmp receives the name. -1, with the reason logged, when no file can be
// made.
int createTemporary(const char* file, string* tmp) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        tmp->format("%s.tmp.%ld.%lu", file, static_cast<long>(getpid()), g_saveSerial.fetch_add(1));
        int fd = open(tmp->get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            _log::instance()->err("Can't save %s: can't create %s: %s", file, tmp->get(), strerror(errno));
            return -1;
        }
        if (fchmod(fd, kFileMode) != 0) {
            _log::instance()->err("Can't save %s: can't set the mode of %s: %s", file, tmp->get(), strerror(errno));
            close(fd);
            unlink(tmp->get());
            return -1;
        }
        return fd;
    }
    _log::instance()->err("Can't save %s: every name tried for its temporary file is taken", file);
    return -1;
}

// Flushes the folder that holds `file` to disk, so that a rename in it
// survives a crash. False, errno set, when that fails. It takes no string of
// the pool (file::parentPath would): a save may run from a destructor at
// exit.
bool syncFolderOf(const char* file) {
    const char* slash = std::strrchr(file, '/');
    string folder;
    if (slash == nullptr)
        folder = ".";
    else if (slash == file)
        folder = "/";
    else
        folder = string(file, static_cast<unsigned int>(slash - file));
    int fd = open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return synced;
}

} // namespace

// Nothing is loaded yet, so reflush refuses to write until loadDirect or loadEnviron has
// succeeded.
profile::profile(bool allowChange_)
    : currentProfileSection(nullptr), currentProfileValue(nullptr), loaded(false), allowChange(allowChange_) {}

// A failed load is not reported here; loaded stays false and later changes live in memory only.
profile::profile(const char* _environ, bool allowChange_)
    : currentProfileSection(nullptr), currentProfileValue(nullptr), loaded(false), allowChange(allowChange_) {
    loadEnviron(_environ);
}

// Saves by itself when a load succeeded and changes are allowed. The result is dropped, so a
// caller who must know it calls reflush first.
profile::~profile() { reflush(); }

// ---- loading ---------------------------------------------------------------

bool profile::loadDirect(const char* pszProfile) {
    // The path is kept because reflush writes to the same file. The tables are not cleared, so a
    // second load merges into them and equal names take the newer value.
    _profile = pszProfile;
    loaded = load();
    return loaded;
}

bool profile::loadEnviron(const char* _environ) {
    const char* path = _environ == nullptr ? nullptr : getenv(_environ);
    return loadDirect(path);
}

bool profile::load() {
    loadFailure = "";
    if (_profile.isEmpty())
        return false;
    const char* path = _profile.get();
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        if (errno != ENOENT) {
            loadFailure.format("can't read it: %s", strerror(errno));
            return false;
        }
        // Missing: create it empty, never touching a file that appeared
        // meanwhile; one that did (another load made it) is read instead.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            if (errno != EEXIST) {
                loadFailure.format("can't create it: %s", strerror(errno));
                return false;
            }
            if ((f = fopen(path, "r")) == nullptr) {
                loadFailure.format("can't read it: %s", strerror(errno));
                return false;
            }
        } else {
            bool made = fchmod(fd, kFileMode) == 0;
            if (!made)
                loadFailure.format("can't set its mode: %s", strerror(errno));
            close(fd);
            if (!made)
                unlink(path);
            return made;
        }
    }
    char line[kLineBuffer];
    profileSection* open = nullptr;
    errno = 0;
    while (fgets(line, kLineBuffer, f) != nullptr)
        handleLine(line, &open);
    bool readFailed = ferror(f) != 0;
    if (readFailed)
        loadFailure.format("can't read it: %s", strerror(errno != 0 ? errno : EIO));
    fclose(f);
    return !readFailed;
}

// Parses one line, altering it in place. Lines starting with '-' are skipped and not stored, so
// the next reflush writes a file without them.
void profile::handleLine(char* line, profileSection** open) {
    if (line[0] == '-')
        return;
    if (line[0] == '[') {
        // The first ']' ends the name: "[ a ]x" opens section "a" and ignores the rest. Without a
        // ']' the section opened before stays open.
        char* close = std::strchr(line + 1, ']');
        if (close == nullptr)
            return;
        const char* name = line + 1;
        size_t n = static_cast<size_t>(close - name);
        trimBlanks(name, n);
        *open = findOrAddSection(name, n);
        return;
    }
    // Lines ahead of the first section header have no owner and are dropped.
    if (*open == nullptr)
        return;
    // Splitting at the first '=' lets a value contain more of them: "key = a=b" gives the name
    // "key" and the value "a=b".
    char* eq = std::strchr(line, '=');
    if (eq == nullptr)
        return;
    const char* name = line;
    size_t nameLength = static_cast<size_t>(eq - line);
    trimBlanks(name, nameLength);

    // The value without any line feed, then without its outer blanks.
    char* v = eq + 1;
    // Compacts in place: kept is never ahead of p, so no unread byte is overwritten.
    size_t kept = 0;
    for (char* p = v; *p != 0; ++p)
        if (*p != '\n')
            v[kept++] = *p;
    v[kept] = 0;
    const char* value = v;
    trimBlanks(value, kept);

    // A name repeated within a section reuses its entry, so the last value wins.
    profileValue* pv = findOrAddValue(*open, name, nameLength);
    pv->value = string(value, static_cast<unsigned int>(kept));
}

// The name may be a slice of a longer line, so it is first copied by length into a terminated key
// for the lookup.
profileSection* profile::findOrAddSection(const char* name, size_t length) {
    string key(name, static_cast<unsigned int>(length));
    profileSection* sec = sectionTable.get(key.get());
    if (sec != nullptr)
        return sec;
    sec = new profileSection();
    // The key has been moved from after this, so the table must be given the name held by the
    // section.
    sec->name = std::move(key);
    sectionTable.put(sec->name.get(), sec);
    return sec;
}

// Same lookup-or-create within one section. A new entry starts as empty text and is written by
// reflush even if nothing is assigned to it.
profileValue* profile::findOrAddValue(profileSection* sec, const char* name, size_t length) {
    string key(name, static_cast<unsigned int>(length));
    profileValue* pv = sec->valueTable.get(key.get());
    if (pv != nullptr)
        return pv;
    pv = new profileValue();
    pv->name = std::move(key);
    pv->value = "";
    sec->valueTable.put(pv->name.get(), pv);
    return pv;
}

// ---- saving ----------------------------------------------------------------

bool profile::reflush() {
    if (!allowChange || _profile.isEmpty())
        return false;
    // What the file holds was not read, so it is never written over; the
    // save fails like any other, and says why.
    if (!loaded) {
        _log::instance()->err("Can't save %s: %s", _profile.get(),
                              loadFailure.isEmpty() ? "it was not loaded" : loadFailure.get());
        return false;
    }
    string tmp;
    int fd = createTemporary(_profile.get(), &tmp);
    if (fd < 0)
        return false;
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        _log::instance()->err("Can't save %s: can't write %s: %s", _profile.get(), tmp.get(), strerror(errno));
        close(fd);
        unlink(tmp.get());
        return false;
    }

    bool ok = true;
    size_t sections = sectionTable.getCount();
    for (size_t i = 0; ok && i < sections; ++i) {
        profileSection* sec = sectionTable.getIndex(i);
        ok = fprintf(f, "[%s]\n", sec->name.get() != nullptr ? sec->name.get() : "") >= 0;
        size_t values = sec->valueTable.getCount();
        for (size_t j = 0; ok && j < values; ++j) {
            profileValue* pv = sec->valueTable.getIndex(j);
            ok = fprintf(f, "%s=%s\n", pv->name.get() != nullptr ? pv->name.get() : "",
                         pv->value.get() != nullptr ? pv->value.get() : "") >= 0;
        }
    }
    // The new content must be on disk before it takes the file's place.
    if (ok)
        ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
        _log::instance()->err("Can't save %s: can't write %s: %s", _profile.get(), tmp.get(), strerror(errno));
    // One rename replaces the file, so it is never missing or half written.
    if (ok && rename(tmp.get(), _profile.get()) != 0) {
        _log::instance()->err("Can't save %s: can't rename %s over it: %s", _profile.get(), tmp.get(),
                              strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlink(tmp.get());
        return false;
    }
    // The new content is in place; the folder's entry must reach the disk
    // too, or a crash could bring back the old file or none.
    if (!syncFolderOf(_profile.get()))
        _log::instance()->err("Saved %s, but can't flush its folder to disk: %s", _profile.get(), strerror(errno));
    return true;
}

// ---- selection -------------------------------------------------------------

profile& profile::section(const char* name) {
    // Selecting an unknown section creates it. Clearing the value keeps the rule that a selected
    // value belongs to the selected section.
    string key = trimmedName(name);
    currentProfileSection = findOrAddSection(key.get(), key.getLength());
    currentProfileValue = nullptr;
    return *this;
}

// Unknown names are added, even when the caller only reads; isExistValue tests without adding.
// With no section selected, later assignments do nothing and conversions give zero or null.
profile& profile::operator[](const char* name) {
    if (currentProfileSection == nullptr) {
        currentProfileValue = nullptr;
        return *this;
    }
    string key = trimmedName(name);
    currentProfileValue = findOrAddValue(currentProfileSection, key.get(), key.getLength());
    return *this;
}

// Unlike the form taking a name, this adds nothing: an index past the end leaves no value
// selected.
profile& profile::operator[](unsigned long index) {
    currentProfileValue = nullptr;
    if (currentProfileSection != nullptr && index < currentProfileSection->valueTable.getCount())
        currentProfileValue = currentProfileSection->valueTable.getIndex(index);
    return *this;
}

size_t profile::getValueCount() {
    return currentProfileSection == nullptr ? 0 : currentProfileSection->valueTable.getCount();
}

bool profile::isExistValue(const char* name) {
    if (currentProfileSection == nullptr)
        return false;
    string key = trimmedName(name);
    return currentProfileSection->valueTable.exist(key.get());
}

bool profile::containsKey(const char* name) { return isExistValue(name); }

// Returns a pooled copy of the first name that is absent, or null when all are present. The list
// must end with a null of pointer type, since va_arg reads each item as const char*.
char* profile::checkContainsKey(const char* name, ...) {
    va_list args;
    va_start(args, name);
    const char* missing = nullptr;
    for (const char* p = name; p != nullptr; p = va_arg(args, const char*)) {
        if (!containsKey(p)) {
            missing = p;
            break;
        }
    }
    va_end(args);
    return missing == nullptr ? nullptr : makeString(missing);
}

bool profile::removeValue(const char* name) {
    if (currentProfileSection == nullptr)
        return false;
    string key = trimmedName(name);
    profileValue* pv = currentProfileSection->valueTable.get(key.get());
    if (pv == nullptr)
        return false;
    // Drop the selection first, or it would point at an entry that has left the table.
    if (pv == currentProfileValue)
        currentProfileValue = nullptr;
    currentProfileSection->valueTable.remove(key.get());
    return true;
}

bool profile::removeSection(const char* name) {
    string key = trimmedName(name);
    profileSection* sec = sectionTable.get(key.get());
    if (sec == nullptr)
        return false;
    // The selected value lies in the selected section, so both selections end together.
    if (sec == currentProfileSection) {
        currentProfileSection = nullptr;
        currentProfileValue = nullptr;
    }
    sectionTable.remove(key.get());
    return true;
}

char* profile::Name() { return currentProfileValue == nullptr ? nullptr : currentProfileValue->name.get(); }

// ---- assignments -----------------------------------------------------------

void profile::setValueText(const char* text) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value = text == nullptr ? "" : text;
}

profile& profile::operator=(long v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%ld", v);
    return *this;
}

// Stored as signed text, which the matching conversion undoes: the largest unsigned long becomes
// "-1", atol gives -1, and the cast restores the original.
profile& profile::operator=(unsigned long v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%ld", static_cast<long>(v));
    return *this;
}

profile& profile::operator=(int v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%d", v);
    return *this;
}

profile& profile::operator=(unsigned int v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%d", static_cast<int>(v));
    return *this;
}

// Stored as a text of one character; the value 0 becomes the empty text and reads back as 0.
profile& profile::operator=(char v) {
    if (currentProfileValue != nullptr) {
        char text[2] = {v, 0};
        setValueText(text);
    }
    return *this;
}

// Two decimals are kept, so 3.14159 is stored as "3.14" and reads back as 3.14.
profile& profile::operator=(float v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%.2f", static_cast<double>(v));
    return *this;
}

profile& profile::operator=(double v) {
    if (currentProfileValue != nullptr)
        currentProfileValue->value.format("%.2f", v);
    return *this;
}

profile& profile::operator=(const char* v) {
    setValueText(v);
    return *this;
}

// ---- conversions -----------------------------------------------------------

namespace {
// Null means that no value is selected; a selected value without a buffer counts as empty text.
const char* textOf(profileValue* pv) {
    if (pv == nullptr)
        return nullptr;
    return pv->value.get() != nullptr ? pv->value.get() : "";
}
} // namespace

// atol stops at the first character that is not part of a number: "12ab" gives 12 and "ab" gives
// 0.
profile::operator long() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0 : atol(t);
}

profile::operator unsigned long() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0 : static_cast<unsigned long>(atol(t));
}

profile::operator int() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0 : atoi(t);
}

profile::operator unsigned int() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0 : static_cast<unsigned int>(atoi(t));
}

profile::operator char() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0 : t[0];
}

profile::operator float() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0.0f : static_cast<float>(atof(t));
}

profile::operator double() {
    const char* t = textOf(currentProfileValue);
    return t == nullptr ? 0.0 : atof(t);
}

// Returns the value's own buffer, not a copy, so a later assignment to that value can make the
// pointer stale.
profile::operator char*() {
    if (currentProfileValue == nullptr)
        return nullptr;
    if (currentProfileValue->value.get() == nullptr)
        currentProfileValue->value = "";
    return currentProfileValue->value.get();
}

profile::operator const char*() { return static_cast<char*>(*this); }

} // namespace olvo
