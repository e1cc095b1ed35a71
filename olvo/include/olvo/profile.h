// olvo::profile: an INI file held in memory.
//
// A profile has named sections, each with named values; all names are
// compared without regard to case and lose their blanks at both ends.
// Select a section with section(), a value with operator[], then read it
// through a conversion operator or replace it through an assignment:
//
//     olvo::profile conf(true);
//     conf.loadDirect("/path/app.conf");
//     conf.section("storage")["service_port"] = 10080;
//     int port = conf.section("storage")["service_port"];
//
// File format: "[name]" opens a section (text after the first ']' is
// ignored); "name=value" inside a section is a value; a line whose first
// byte is '-' is a comment; anything else is skipped. Only blanks (0x20) are
// trimmed: the carriage return of a CRLF line stays in the value.
//
// Saving (reflush(), also run by the destructor) a loaded profile that may
// change writes every section and value, sorted by name ignoring case, to a
// temporary file of that save alone, "<path>.tmp.<process id>.<serial>", and
// renames it over the file; the folder is then flushed to disk as well. The
// temporary file is created exclusively, without following a link, with mode
// 0644 whatever the umask; a name that is taken (a file of another save, a
// link) is never written to or removed: the next serial is tried. So saves
// that run at once, in threads or in processes, each install a whole file,
// the last rename winning. When creating, writing, flushing or renaming fails
// the reason is logged, the temporary file is removed, the file keeps its old
// content and the save reports false; when only the folder's flush fails the
// new content is in place, the failure is logged and the save reports true. A
// file at "<path>.tmp", the temporary name of earlier versions, is left as it
// is. A file that the load creates gets mode 0644 too; of loads that find it
// missing at once, one creates it and the others read it.
//
// A load that cannot read the file (a folder at the path, a file the user
// may not read, a read error half way) or cannot create it leaves the
// profile not loaded, so that a file whose content was not read, or was read
// only in part, is never written over. Every save of such a profile that may
// change, the destructor's too, then fails, is logged like the other failed
// saves ("Can't save <path>: can't read it: <reason>", or "can't create
// it") and reports false. A profile without a path never saves and logs
// nothing.
#ifndef OLVO_PROFILE_H
#define OLVO_PROFILE_H

#include <cstddef>

#include "olvo/hash.h"
#include "olvo/string.h"

namespace olvo {

class profileValue {
public:
    profileValue() {}
    virtual ~profileValue() {}

    string name;  // trimmed; keys the section's table
    string value; // never without a text: empty text at least

private:
    profileValue(const profileValue&) = delete;
    profileValue& operator=(const profileValue&) = delete;
};

class profileSection {
public:
    profileSection() {}
    // Deletes all its values.
    virtual ~profileSection() {}

    string name; // trimmed; keys the profile's table
    // value name -> value, keyed by the value's own name text; owns the values.
    hash<char*, profileValue*, false, true, true, 1000> valueTable;

private:
    profileSection(const profileSection&) = delete;
    profileSection& operator=(const profileSection&) = delete;
};

class profile {
public:
    explicit profile(bool allowChange);
    // Takes the path from the environment variable `_environ` and loads it.
    profile(const char* _environ, bool allowChange);
    // Saves (see reflush), then deletes all sections and values.
    virtual ~profile();

    // Assignments to the selected value; nothing without a selected value.
    virtual profile& operator=(long v);          // "%ld"
    virtual profile& operator=(unsigned long v); // "%ld"
    virtual profile& operator=(int v);           // "%d"
    virtual profile& operator=(unsigned int v);  // "%d"
    virtual profile& operator=(char v);          // "%c"
    virtual profile& operator=(float v);         // "%.2f"
    virtual profile& operator=(double v);        // "%.2f"
    virtual profile& operator=(const char* v);   // "%s"; NULL gives the empty text

    // Writes the file through a temporary file of its own. False when the
    // profile has no path or may not change, when it is not loaded (logged,
    // see above), or when anything on the way fails (the file then keeps its
    // old content).
    virtual bool reflush();

    // Sets the path and loads the file, adding to what is held already.
    // A missing file is created empty. Returns whether the profile is loaded.
    bool loadDirect(const char* pszProfile);
    bool loadEnviron(const char* _environ);
    void setAllowChange(bool allow) { allowChange = allow; }
    bool isLoaded() const { return loaded; }

    // Selects the section, adding an empty one when there is none.
    profile& section(const char* name);
    // Selects the value of the selected section, adding it with the empty
    // text when there is none; without a selected section nothing is selected.
    profile& operator[](const char* name);
    // Selects the value at that position in name order (none past the end).
    profile& operator[](unsigned long index);

    size_t getValueCount();
    bool isExistValue(const char* name);
    bool containsKey(const char* name);
    // The first of the names (up to a NULL) that the selected section lacks,
    // as a pool string; NULL when all are there.
    char* checkContainsKey(const char* name, ...) __attribute__((sentinel));
    bool removeValue(const char* name);
    bool removeSection(const char* name);
    // The selected value's name, or NULL.
    char* Name();

    // Conversions of the selected value: 0 (NULL for texts) without one.
    operator long();
    operator unsigned long();
    operator int();
    operator unsigned int();
    operator char();
    operator float();
    operator double();
    operator char*();
    operator const char*();

    string _profile;
    // section name -> section, keyed by the section's own name text; owns the sections.
    hash<char*, profileSection*, false, true, true, 1000> sectionTable;
    profileSection* currentProfileSection;
    profileValue* currentProfileValue;
    bool loaded;
    bool allowChange;

protected:
    bool load();
    void handleLine(char* line, profileSection** open);
    profileSection* findOrAddSection(const char* name, size_t length);
    profileValue* findOrAddValue(profileSection* sec, const char* name, size_t length);
    void setValueText(const char* text);

private:
    // Why the last load failed, for the log of the saves it stops; empty
    // after a load that succeeded.
    string loadFailure;

    profile(const profile&) = delete;
    profile& operator=(const profile&) = delete;
};

} // namespace olvo

#endif // OLVO_PROFILE_H
