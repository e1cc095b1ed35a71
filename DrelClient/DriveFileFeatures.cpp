// The drive's features about a file's history, revisions, tags and links,
// the appliance's configuration, the general request, and the
// administration pass-throughs that need no folder.
#include <string.h>
#include <strings.h>

#include "Catalogue.h"
#include "DriveHandler.h"
#include "KestaHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/json.h"
#include "olvo/smartptr.h"
#include "olvo/strfunc.h"
#include "olvo/thread.h"

namespace drelTransfer {

namespace {

// Turns null into empty text, so strings from callers and from answers can go to json, strcmp and
// strcasecmp without a null check at each use.
const char* textOf(const char* s) { return s != nullptr ? s : ""; }

// Notes whether a history listing failed (see DriveHandler.h): no answer,
// or a refusal.
template <class Answer>
void noteListing(bool* failed, bool exchanged, Answer& h) {
    if (failed != nullptr)
        *failed = !exchanged || !h.vResult.getBool();
}

void noteFailed(bool* failed) {
    if (failed != nullptr)
        *failed = true;
}

// One change-history entry, or null when the answer has none.
char* historyEntry(TRGetSerializeFileHistory& h) {
    // Two flags are tested: a request that succeeded but found no entry ends as null just like a
    // failed one, so a caller looping until null can't tell the end of the history from an error.
    if (!h.vResult.getBool() || !h.vExists.getBool())
        return nullptr;
    olvo::json doc;
    doc.add("operation", textOf(h.vOperation.get()));
    doc.add("user_id", textOf(h.vUserId.get()));
    doc.add("user_name", textOf(h.vUserName.get()));
    doc.add("relative_path", textOf(h.vRelativePath.get()));
    doc.add("date", textOf(h.vDate.get()));
    return doc.getDoc();
}

// One view-history entry, or null.
char* viewEntry(TRGetSerializeFileViewHistory& h) {
    if (!h.vResult.getBool() || !h.vExists.getBool())
        return nullptr;
    olvo::json doc;
    doc.add("user_id", textOf(h.vUserId.get()));
    doc.add("user_name", textOf(h.vUserName.get()));
    doc.add("date", textOf(h.vDate.get()));
    // The hit count is added as an int, while the other values of this entry are added as text.
    doc.add("hits", static_cast<int>(h.vHits.get()));
    return doc.getDoc();
}

} // namespace

// ---- history ----

char* DriveHandler::getFirstFileHistory(const char* file, bool* failed) {
    noteFailed(failed);
    olvo::string serverPath(getServerPathEx(file));
    if (serverPath.get() == nullptr)
        return nullptr;
    TRGetFirstFileHistory tr;
    tr.vPath = serverPath.get();
    noteListing(failed, tryRequest(&tr, getNetwork()), tr);
    // The follow-up requests name no file: they walk the file of the last
    // FH01 that reached the appliance, accepted or refused.
    if (tr.requestSent) {
        olvo::_objBlocking guard(historySync);
        targetFileHistory = textOf(file);
    }
    return historyEntry(tr);
}

char* DriveHandler::getNextFileHistory(bool* failed) {
    TRGetNextFileHistory tr;
    noteListing(failed, tryRequest(&tr, getNetwork()), tr);
    return historyEntry(tr);
}

char* DriveHandler::getFirstFileViewHistory(const char* file, bool* failed) {
    noteFailed(failed);
    bool named;
    {
        olvo::_objBlocking guard(historySync);
        const char* last = targetFileHistory.get();
        named = last != nullptr && *last != 0 && strcmp(last, textOf(file)) == 0;
    }
    if (!named) {
        olvo::string serverPath(getServerPathEx(file));
        if (serverPath.get() == nullptr)
            return nullptr;
        TRGetFirstFileHistory fh;
        fh.vPath = serverPath.get();
        tryRequest(&fh, getNetwork());
        // Its answer does not matter, only that it reached the appliance:
        // one that never went out leaves the appliance on the file before,
        // whose view history FVH1 would walk.
        if (!fh.requestSent)
            return nullptr;
        olvo::_objBlocking guard(historySync);
        targetFileHistory = textOf(file);
    }
    TRGetFirstFileViewHistory tr;
    noteListing(failed, tryRequest(&tr, getNetwork()), tr);
    return viewEntry(tr);
}

char* DriveHandler::getNextFileViewHistory(bool* failed) {
    TRGetNextFileViewHistory tr;
    noteListing(failed, tryRequest(&tr, getNetwork()), tr);
    return viewEntry(tr);
}

// ---- links ----

bool DriveHandler::createLink(const char* sourceServerPath, const char* destServerPath) {
    // Both arguments are server paths already, so getServerPathEx isn't called here as it is for
    // local files.
    TRCreateLink tr;
    tr.vSourcePath = textOf(sourceServerPath);
    tr.vDestPath = textOf(destServerPath);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

// ---- revisions ----

int DriveHandler::createRevision(const char* _file, const char* comment) {
    // The result is the new version number; 0 stands for both an unresolved path and a refused
    // request.
    olvo::string serverPath(getServerPathEx(_file));
    return serverPath.get() != nullptr ? drelFile.createRevision(serverPath.get(), comment) : 0;
}

int DriveHandler::getRevisionCount(const char* _file) {
    olvo::string serverPath(getServerPathEx(_file));
    return serverPath.get() != nullptr ? drelFile.getRevisionCount(serverPath.get()) : 0;
}

// Each output pointer may be null and is then skipped. When the result is false, no output has
// been written. seq must fit a short, because DrelFile casts it to one before sending.
bool DriveHandler::getRevisionInfo(const char* _file, int seq, long long* outSize, olvo::datetime* outCreated,
                                   olvo::string* userId, olvo::string* userName, olvo::string* comment) {
    olvo::string serverPath(getServerPathEx(_file));
    if (serverPath.get() == nullptr)
        return false;
    // DrelFile allocates this record with new, or returns null when the request fails.
    olvo::smartPtr<DrelFile::RevisionInfo> info(drelFile.getRevisionInfo(serverPath.get(), seq));
    if (info.getPtr() == nullptr)
        return false;
    // The size is 64 bits wide, joined by DrelFile from two 32-bit halves: high 1 and low 5 give
    // 4294967301.
    if (outSize != nullptr)
        *outSize = info->size;
    if (outCreated != nullptr)
        outCreated->set(info->created.getYear(), info->created.getMonth(), info->created.getDay(),
                        info->created.getHour(), info->created.getMinute(), info->created.getSecond(), 0);
    if (userId != nullptr)
        *userId = textOf(info->userId.get());
    if (userName != nullptr)
        *userName = textOf(info->userName.get());
    if (comment != nullptr)
        *comment = textOf(info->comment.get());
    return true;
}

bool DriveHandler::setRevisionComment(const char* _file, int seq, const char* comment) {
    olvo::string serverPath(getServerPathEx(_file));
    return serverPath.get() != nullptr && drelFile.setRevisionComment(serverPath.get(), seq, comment);
}

bool DriveHandler::backToRevision(const char* _file, int seq) {
    olvo::string serverPath(getServerPathEx(_file));
    return serverPath.get() != nullptr && drelFile.backToRevision(serverPath.get(), seq);
}

char* DriveHandler::getRevision(const char* _file, int seq) {
    olvo::string serverPath(getServerPathEx(_file));
    if (serverPath.get() == nullptr)
        return nullptr;
    // The local path is passed too because DrelFile looks for the appliance's copy in that file's
    // folder. For "/m/docs/a.txt" and a copy named "r1" it reads "/m/docs/r1" and returns the path
    // of "r1" in the temporary folder, not its contents.
    char* copy = drelFile.getRevision(serverPath.get(), _file, seq);
    return copy != nullptr ? olvo::makeString(copy) : nullptr;
}

bool DriveHandler::cleansingRevision(const char* _file, int seq) {
    olvo::string serverPath(getServerPathEx(_file));
    return serverPath.get() != nullptr && drelFile.cleansingRevision(serverPath.get(), seq);
}

// ---- configuration and tags ----

char* DriveHandler::getServerConfiguration() {
    TRGetServerConfiguration tr;
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return nullptr;
    // A successful answer without text becomes an empty string, which keeps it distinct from the
    // null of a failed request.
    return olvo::makeString(textOf(tr.vResponse.get()));
}

char* DriveHandler::getTags(const char* file) {
    olvo::string serverPath(getServerPathEx(file));
    if (serverPath.get() == nullptr)
        return nullptr;
    TRGetTags tr;
    tr.vPath = serverPath.get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return nullptr;
    return olvo::makeString(textOf(tr.vTags.get()));
}

bool DriveHandler::setTags(const char* file, const char* tags) {
    olvo::string serverPath(getServerPathEx(file));
    if (serverPath.get() == nullptr)
        return false;
    TRSetTags tr;
    tr.vPath = serverPath.get();
    // Null tags are sent as empty text, the same request as for "".
    tr.vTags = textOf(tags);
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

// ---- the general request ----

bool DriveHandler::generalRequest(const char* driveLetter, const char* destDriveLetter,
                                  DriveHandler* destDriveHandler, const char* command, const char* instanceId,
                                  const char* params, int flag) {
    (void)driveLetter;
    (void)destDriveLetter;
    (void)flag;
    const char* cmd = textOf(command);
    // The command is matched without regard to case, so "COPY" is checked as well. Other commands
    // may come with a null destDriveHandler.
    if (strcasecmp(cmd, "copy") == 0 || strcasecmp(cmd, "move") == 0) {
        // A copy or move is only asked of one appliance.
        if (destDriveHandler == nullptr)
            return false;
        if (strcasecmp(textOf(destDriveHandler->serverIP.get()), textOf(serverIP.get())) != 0)
            return false;
    }
    // The parameters must be one JSON object: anything else is not sent.
    if (params == nullptr)
        return false;
    // Leading white space is skipped only for the test of the first character; the parser gets
    // params unchanged. "  {}" passes that test, while "[1]" is turned away before parsing.
    const char* start = params;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        ++start;
    olvo::json doc;
    if (*start != '{' || !doc.generate(params))
        return false;
    // Both letters come from this handler; the letters passed as arguments are ignored.
    doc.add("drive_letter", driveLetterText);
    doc.add("target_drive_letter", driveLetterText);
    doc.add("base_path", textOf(path.get()));
    // The only field taken from the destination handler, empty when there is none.
    doc.add("target_base_path", destDriveHandler != nullptr ? textOf(destDriveHandler->path.get()) : "");
    doc.add("folder_id", textOf(folderID.get()));
    doc.add("trash_id", textOf(trashID.get()));
    doc.add("trash_folder", textOf(trashFolder.get()));
    TRGeneralRequest tr;
    tr.vCommand = cmd;
    tr.vInstanceId = textOf(instanceId);
    tr.vParam = doc.getDoc();
    // Returns what tryRequest reports, not the vResult field that createLink and setTags return.
    return tryRequest(&tr, getNetwork());
}

// ---- administration pass-throughs ----

char* DriveHandler::antiFreezeFolders() {
    // The mount point belongs to the shared MountHandler, not to this drive; the cast changes only
    // the pointer type, not the bytes.
    return KestaHandler::instance()->antiFreezeFolders(
        getNetwork(), reinterpret_cast<const unsigned char*>(MountHandler::instance()->mountpoint.get()));
}

char* DriveHandler::protectSwitchStatus() { return KestaHandler::instance()->protectSwitchStatus(getNetwork()); }

char* DriveHandler::getStorageSize() { return KestaHandler::instance()->getStorageSize(getNetwork()); }

// Only where the program's catalogue holds the mount-information message;
// elsewhere an empty hook. The answer is not looked at.
void DriveHandler::setMountInfo() {
    if (!catalogue::isPresent("SMIF"))
        return;
    TRSetMountInfo tr;
    tr.vClientMountedLetter = driveLetterText;
    tr.vServerPath = textOf(path.get());
    // The flag is inverted: with manualLockMode on, false is sent.
    tr.vOverrideManualLockMode = !manualLockMode;
    tryRequest(&tr, getNetwork());
}

} // namespace drelTransfer
