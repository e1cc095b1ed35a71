#include "FolderCommands.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Bridge.h"
#include "LocalPath.h"
#include "MountCommand.h"
#include "MountHandler.h"
#include "olvo/datetime.h"
#include "olvo/file.h"
#include "olvo/json.h"
#include "olvo/strfunc.h"
#include "olvo/string.h"

const char* const kNoFolderText = "The folder is missing or can't be found; nothing was sent.";

// Both texts begin with a space because the listing prints them directly behind the folder path,
// as in "/a/b is the frozen folder."
const ListingTexts kListingTexts = {
    " is the frozen folder.",
    " is not the frozen folder.",
};

namespace {

// An answer of Bridge. A null or unreadable text reads as a failure without
// a message.
class Answer {
public:
    explicit Answer(const char* text) : doc(text) {}

    // A reply without "result" takes the default false, so the caller goes down its failure
    // branch.
    bool succeeded() { return doc.getBool("result", false); }
    bool flag(const char* key) { return doc.getBool(key, false); }
    // A text member, the empty text when it is absent.
    const char* text(const char* key) {
        const char* value = doc.get(key, nullptr);
        // Callers pass the value straight to a printf "%s", where a null pointer is undefined
        // behaviour.
        return value != nullptr ? value : "";
    }
    olvo::json& json() { return doc; }

private:
    olvo::json doc;
};

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// False, with the line, when there is no folder to send.
bool haveFolder(const char* path) {
    if (!empty(path))
        return true;
    printConsoleLine((std::string(kNoFolderText) + "\r").c_str());
    return false;
}

// A pointer to member lets one helper serve all four commands; a Bridge method fits here only with
// exactly this signature.
typedef char* (Bridge::*FolderOperation)(const char* folder);

// The common steps of the commands on one folder: the answer, or null when
// nothing was asked (no folder, or the login failed).
std::unique_ptr<Answer> askFolder(loginCommand login, const char* path, FolderOperation operation) {
    // The path is tested first, so a missing folder prints its line without starting a login. A
    // failed login prints nothing here, and the command then returns silently.
    if (!haveFolder(path) || !login())
        return nullptr;
    return std::unique_ptr<Answer>(new Answer((Bridge::getInstance()->*operation)(path)));
}

} // namespace

void requestSetAntiFreezeFolder(loginCommand login, const char* path) {
    std::unique_ptr<Answer> answer = askFolder(login, path, &Bridge::SetAntiFreezeFolder);
    if (!answer)
        return;
    if (answer->succeeded())
        std::printf("Set the folder '%s' as the anti-freeze folder.\r\n", path);
    else
        std::printf("Set anti-freeze folder for the path '%s' has failed. %s\r\n", path, answer->text("message"));
}

void requestResetAntiFreezeFolder(loginCommand login, const char* path) {
    std::unique_ptr<Answer> answer = askFolder(login, path, &Bridge::ResetAntiFreezeFolder);
    if (!answer)
        return;
    if (answer->succeeded())
        std::printf("Reset the folder '%s' as the normal folder from the anti-freezed folder.\r\n", path);
    else
        std::printf("Reset anti-freeze folder for the path '%s' has failed. %s\r\n", path,
                    answer->text("message"));
}

void requestFreezeFolder(loginCommand login, const char* path) {
    std::unique_ptr<Answer> answer = askFolder(login, path, &Bridge::FreezeFolder);
    if (!answer)
        return;
    if (answer->succeeded())
        std::printf("The folder '%s' has freezed.\r\n", path);
    else
        std::printf("Requested freezing the folder '%s' has failed. %s\r\n", path, answer->text("message"));
}

void requestMeltFolder(loginCommand login, const char* path) {
    std::unique_ptr<Answer> answer = askFolder(login, path, &Bridge::MeltFolder);
    if (!answer)
        return;
    if (answer->succeeded())
        std::printf("The folder '%s' has melted.\r\n", path);
    else
        std::printf("Requested melting the folder '%s' has failed. %s\r\n", path, answer->text("message"));
}

void requestShowAntiFreezeFolders(loginCommand login) {
    if (!login())
        return;
    Answer answer(Bridge::getInstance()->AntiFreezeFolders());
    if (!answer.succeeded()) {
        std::printf("Query to the anti-freeze folders has failed. %s\r\n", answer.text("message"));
        return;
    }
    // The heading comes out for a successful reply even when it has no "folders" array; such a
    // reply leaves the heading standing alone.
    printConsoleLine("The Anti-Freeze Folders:\r");
    olvo::json::array* folders = answer.json().getSubArray("folders");
    if (folders == nullptr)
        return;
    for (size_t i = 0; i < folders->size(); ++i) {
        olvo::json* element = folders->getJson(i);
        // An element that isn't there, or has no "path", still yields a line, holding just the
        // tab.
        const char* path = element != nullptr ? element->get("path", nullptr) : nullptr;
        std::printf("\t%s\r\n", path != nullptr ? path : "");
    }
}

// ---------------------------------------------------------------- listing

char* listingOwnerName(uid_t uid) {
    // getpwuid returns storage that a later call may overwrite, so the name is handed back as a
    // string of its own. An id without an account falls back to its number: uid 1001 gives "1001".
    struct passwd* pw = getpwuid(uid);
    if (pw != nullptr && pw->pw_name != nullptr)
        return olvo::makeString(pw->pw_name);
    return olvo::makeFormatString("%lu", static_cast<unsigned long>(uid));
}

// Works like listingOwnerName, with the group database and the numeric gid as the fallback.
char* listingGroupName(gid_t gid) {
    struct group* gr = getgrgid(gid);
    if (gr != nullptr && gr->gr_name != nullptr)
        return olvo::makeString(gr->gr_name);
    return olvo::makeFormatString("%lu", static_cast<unsigned long>(gid));
}

namespace {

const char* const kAntiFreezeColour = "\033[1;32m";
const char* const kFrozenColour = "\033[1;34m";
const char* const kColourEnd = "\033[0m";

// A folder stream that is closed on every way out.
class FolderStream {
public:
    explicit FolderStream(const char* folder) : dir(opendir(folder)) {}
    ~FolderStream() {
        if (dir != nullptr)
            closedir(dir);
    }
    // A copy would hold the same DIR pointer, and the second destructor would close it again.
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;

    bool isOpen() const { return dir != nullptr; }
    // The returned entry is valid until the next readdir on this stream, so the loops use d_name
    // before they advance.
    struct dirent* next() { return readdir(dir); }

private:
    DIR* dir;
};

// The column widths of the first pass.
struct Widths {
    int id = 0;   // owner and group names
    int size = 0; // sizes as "%ld"
};

// The one listing line of an entry.
void printEntry(const char* entryPath, struct stat& st, const Widths& w, const char* mark, const char* colour,
                int thisYear) {
    olvo::string mode(olvo::file::modeCharEncoding(&st));
    olvo::string group(listingGroupName(st.st_gid));
    olvo::string owner(listingOwnerName(st.st_uid));
    olvo::datetime modified;
    modified.set(static_cast<long long>(st.st_mtime));
    olvo::string month(modified.getMonthName());
    olvo::file entry(entryPath);
    olvo::string name(entry.name());
    // The reset goes out only after a colour was started, so plain lines carry no escape
    // sequences.
    const char* colourEnd = *colour != '\0' ? kColourEnd : "";

    std::printf("%s %2d %*s %*s %*ld %s %2d ", mode.get(), static_cast<int>(st.st_nlink), w.id, group.get(), w.id,
                owner.get(), w.size, static_cast<long>(st.st_size), month.get(), modified.getDay());
    // Entries of the current year show the time, others the year. Both forms take five columns,
    // "14:30" or " 2021", which keeps the marks and names behind them aligned.
    if (modified.getYear() == thisYear)
        std::printf("%2d:%2d", modified.getHour(), modified.getMinute());
    else
        std::printf("%5d", modified.getYear());
    std::printf(" %2s %s%s%s\r\n", mark, colour, name.get() != nullptr ? name.get() : "", colourEnd);
}

// Whether folder, resolved, is the mount point itself.
bool isMountRoot(const char* folder) {
    olvo::string rest(resolvedBelowMount(drelTransfer::MountHandler::instance()->mountpoint.get(), folder));
    return rest.get() != nullptr && *rest.get() == '\0';
}

} // namespace

void requestShowDir(loginCommand login, const char* path, const ListingTexts& texts) {
    if (!login())
        return;
    olvo::string folder;
    if (empty(path)) {
        char cwd[1024];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            printConsoleLine("Error occurred because of the current directory too deep that over 1024 characters "
                             "to display\r");
            return;
        }
        folder = cwd;
    } else {
        folder = path;
    }

    Bridge* bridge = Bridge::getInstance();
    Widths widths;
    {
        FolderStream stream(folder.get());
        if (!stream.isOpen()) {
            printConsoleLine("Can't read the directory.\r");
            return;
        }
        Answer anti(bridge->IsAntiFreezeFolder(folder.get()));
        if (!anti.succeeded()) {
            std::printf("Can't check the folder. %s\r\n", anti.text("message"));
            return;
        }
        if (anti.flag("anti_freeze")) {
            std::printf("%s is the anti-freeze folder.\r\n", folder.get());
            return;
        }
        Answer frozen(bridge->IsFreezeFolder(folder.get()));
        if (!frozen.succeeded()) {
            std::printf("Can't check the folder. %s\r\n", frozen.text("message"));
            return;
        }
        std::printf("%s%s\r\n", folder.get(), frozen.flag("frozen") ? texts.frozen : texts.notFrozen);

        for (struct dirent* e = stream.next(); e != nullptr; e = stream.next()) {
            olvo::string entryPath(olvo::file::combinePath(folder.get(), e->d_name));
            struct stat st;
            if (stat(entryPath.get(), &st) != 0)
                continue;
            int owner = static_cast<int>(std::strlen(olvo::string(listingOwnerName(st.st_uid)).get()));
            int group = static_cast<int>(std::strlen(olvo::string(listingGroupName(st.st_gid)).get()));
            widths.id = std::max(widths.id, std::max(owner, group));
            char size[32];
            std::snprintf(size, sizeof size, "%ld", static_cast<long>(st.st_size));
            widths.size = std::max(widths.size, static_cast<int>(std::strlen(size)));
        }
    }

    FolderStream stream(folder.get());
    if (!stream.isOpen())
        return;
    olvo::datetime now(olvo::datetime::getCurrent());
    const int thisYear = now.getYear();
    const bool mountRoot = isMountRoot(folder.get());
    for (struct dirent* e = stream.next(); e != nullptr; e = stream.next()) {
        olvo::string entryPath(olvo::file::combinePath(folder.get(), e->d_name));
        struct stat st;
        if (stat(entryPath.get(), &st) != 0)
            continue;
        // "." and ".." are asked about by the folder they stand for, as the
        // folder's own command would ask (a folder outside the mount point
        // as a path below the appliance's root); only the ".." of the mount
        // root is not on the storage and is not asked.
        olvo::string asked(normalisePath(entryPath.get()));
        const char* mark = "";
        const char* colour = "";
        if (!(mountRoot && std::strcmp(e->d_name, "..") == 0)) {
            Answer anti(bridge->IsAntiFreezeFolder(asked.get()));
            bool isAntiFreeze = anti.succeeded() && anti.flag("anti_freeze");
            Answer frozen(bridge->IsFreezeFolder(asked.get()));
            if (!frozen.succeeded()) {
                std::printf("Can't check the folder '%s'. %s\r\n", asked.get(), frozen.text("message"));
                return;
            }
            if (isAntiFreeze) {
                mark = "AF";
                colour = kAntiFreezeColour;
            } else if (frozen.flag("frozen")) {
                mark = "F";
                colour = kFrozenColour;
            }
        }
        printEntry(entryPath.get(), st, widths, mark, colour, thisYear);
    }
}
