// The administration requests and their JSON answers.
#include "KestaHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "LockHandler.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/file.h"
#include "olvo/json.h"
#include "olvo/log.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

const char* const kSettingNotSent = "Can't communicate with the server";
const char* const kFolderNotSent = "Can't communication with the server.";
const char* const kNoPath = "The path doesn't inside of the Kesta Storage.";
const char* const kSuccess = "success";
const char* const kFailed = "failed";

const char* textOf(const char* value) { return value != nullptr ? value : ""; }

const char* pathOf(const unsigned char* value) { return reinterpret_cast<const char*>(value); }

bool isEmptyText(const char* value) { return value == nullptr || *value == 0; }

// A value that a 16-bit field carries unchanged.
bool fitsInt16(int value) { return value >= INT16_MIN && value <= INT16_MAX; }

// The answer to a request that was refused before it was sent.
char* refusal(const char* message) {
    olvo::json answer;
    answer.add("result", false);
    answer.add("message", message);
    return answer.getDoc();
}

// The answer for a 16-bit value that does not fit; nothing is sent.
char* outOfRange(const char* what, int value) {
    olvo::_log::instance()->warn("%s %d is out of range; nothing was sent", what, value);
    return refusal(olvo::makeFormatString("The %s %d is out of range (%d to %d).", what, value, INT16_MIN,
                                          INT16_MAX));
}

// "result" and "message" of an appliance setting.
void addResult(olvo::json& answer, TRBase& tr) {
    answer.add("result", tr.vResult.getBool());
    answer.add("message", textOf(tr.vResultText.get()));
}

// Sends tr; a request that was not sent is answered with notSent, a sent one
// with the JSON object that `shape` fills from the appliance's reply.
template <class TR, class Shape>
char* exchange(Network* net, TR& tr, const char* notSent, Shape shape) {
    if (!tryRequest(&tr, net))
        return refusal(notSent);
    olvo::json answer;
    shape(answer);
    return answer.getDoc();
}

// An appliance setting whose answer is the appliance's own result and message.
template <class TR>
char* setting(Network* net, TR& tr) {
    return exchange(net, tr, kSettingNotSent, [&tr](olvo::json& answer) { addResult(answer, tr); });
}

// Where an accepted request's own keys stand around "result" and "message".
enum class Keys { before, after };

// The answer to an accepted request: "result" true and "message" "success",
// with the keys that `fields` adds before or after them.
template <class Fields>
char* success(Keys place, Fields fields) {
    olvo::json answer;
    if (place == Keys::before)
        fields(answer);
    answer.add("result", true);
    answer.add("message", kSuccess);
    if (place == Keys::after)
        fields(answer);
    return answer.getDoc();
}

// An accepted request that adds no keys of its own.
void noFields(olvo::json&) {}

// A folder operation on serverPath: `fill` sets the request's fields from the
// path, `shape` turns the sent request into its answer.
template <class TR, class Fill, class Shape>
char* folderRequest(Network* net, const unsigned char* serverPath, Fill fill, Shape shape) {
    if (isEmptyText(pathOf(serverPath)))
        return refusal(kNoPath);
    TR tr;
    fill(tr, pathOf(serverPath));
    if (!tryRequest(&tr, net))
        return refusal(kFolderNotSent);
    return shape(tr);
}

// A folder operation that the appliance refused is answered with its text.
template <class TR, class Fields>
char* folderAnswer(TR& tr, Keys place, Fields fields) {
    if (!tr.vResult.getBool())
        return refusal(textOf(tr.vResultText.get()));
    return success(place, fields);
}

// A query: one that was refused or not sent answers "failed" (an unsent
// request keeps its preset false vResult).
template <class TR, class Fields>
char* query(Network* net, Keys place, Fields fields) {
    TR tr;
    (void)tryRequest(&tr, net);
    if (!tr.vResult.getBool())
        return refusal(kFailed);
    return success(place, [&](olvo::json& answer) { fields(answer, tr); });
}

// The session id sent with freeze and melt: that of the first registered
// appliance, or the empty text when nothing is registered yet.
olvo::string sessionId() {
    LockHandler::ServerInfo* info = LockHandler::instance()->getFirstServerInfo();
    if (info == nullptr)
        return olvo::string("");
    return info->copySessionId();
}

// The request fields of the folder operations.
template <class TR>
void pathField(TR& tr, const char* path) {
    tr.vPath = path;
}

// Freeze and melt name the folder together with the session.
template <class TR>
void dirAndSession(TR& tr, const char* path) {
    olvo::string session = sessionId();
    tr.vDir = path;
    tr.vSessionID = textOf(session.get());
}

// An answer that is the appliance's own result and message.
char* resultAnswer(TRBase& tr) {
    olvo::json answer;
    addResult(answer, tr);
    return answer.getDoc();
}

} // namespace

KestaHandler* KestaHandler::instance() {
    static KestaHandler theHandler;
    return &theHandler;
}

bool KestaHandler::writeSecretFile(const char* path, const unsigned char* bytes, unsigned long length) {
    if (isEmptyText(path) || (bytes == nullptr && length > 0))
        return false;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // An older file keeps its mode through O_TRUNC: narrow it as well. What
    // is not a plain file (a device named by the user) keeps its mode.
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600)
        ok = ::fchmod(fd, 0600) == 0;
    int failure = ok ? 0 : errno;
    unsigned long done = 0;
    while (ok && done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<unsigned long>(n);
    }
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    // The caller reports the first failure.
    if (!ok)
        errno = failure;
    return ok;
}

// ---------------------------------------------------------------- appliance settings

char* KestaHandler::setupKestaMode(Network* net, bool enableAutoMelting, int autoMeltingDetectCondition,
                                   int autoMeltingInterval, int autoMeltingGoal, const char* accountName,
                                   const char* qrCodeFile) {
    if (!fitsInt16(autoMeltingDetectCondition))
        return outOfRange("auto melting detect condition", autoMeltingDetectCondition);
    if (!fitsInt16(autoMeltingInterval))
        return outOfRange("auto melting interval", autoMeltingInterval);
    if (!fitsInt16(autoMeltingGoal))
        return outOfRange("auto melting goal", autoMeltingGoal);

    const bool registration = !isEmptyText(accountName);
    TRSetupKestaMode tr;
    tr.vEnableAutoMelting = enableAutoMelting;
    tr.vAutoMeltingDetectCondition.set(static_cast<short>(autoMeltingDetectCondition));
    tr.vAutoMeltingInterval.set(static_cast<short>(autoMeltingInterval));
    tr.vAutoMeltingGoal.set(static_cast<short>(autoMeltingGoal));
    tr.vTOTPRegistration = registration;
    if (registration)
        tr.vTOTPAccountName = accountName;

    return exchange(net, tr, kSettingNotSent, [&](olvo::json& answer) {
        addResult(answer, tr);
        if (!registration || !tr.vResult.getBool())
            return;
        answer.add("totp_key", textOf(tr.vTOTPKey.get()));
        if (isEmptyText(qrCodeFile))
            return;
        olvo::byteArrRef* image = tr.vTOTPQRCode.get();
        bool written = false;
        if (image == nullptr || image->length == 0) {
            olvo::_log::instance()->warn("The setup answer held no QR-code image for '%s'", qrCodeFile);
        } else {
            written = writeSecretFile(qrCodeFile, image->buffer, image->length);
            if (!written)
                olvo::_log::instance()->warn("Can't write the QR-code file '%s': %s", qrCodeFile, strerror(errno));
        }
        answer.add("totp_qrcode", written ? qrCodeFile : "");
    });
}

char* KestaHandler::settleSetupKestaMode(Network* net) {
    TRSettleSetupKestaMode tr;
    return setting(net, tr);
}

char* KestaHandler::setPreserveDays(Network* net, int preserveDays, int batchHour, int batchMinute,
                                    const char* passcode) {
    if (!fitsInt16(preserveDays))
        return outOfRange("preserve days", preserveDays);
    if (!fitsInt16(batchHour))
        return outOfRange("batch hour", batchHour);
    if (!fitsInt16(batchMinute))
        return outOfRange("batch minute", batchMinute);

    TRSetupKestaWorm tr;
    tr.vPreserveDays.set(static_cast<short>(preserveDays));
    tr.vAutoRemoveBatchHour.set(static_cast<short>(batchHour));
    tr.vAutoRemoveBatchMinute.set(static_cast<short>(batchMinute));
    tr.vPasscode = textOf(passcode);
    return setting(net, tr);
}

char* KestaHandler::resetWorm(Network* net, const char* passcode) {
    TRResetWorm tr;
    tr.vPasscode = textOf(passcode);
    return setting(net, tr);
}

char* KestaHandler::protectSwitch(Network* net, const char* onoff, const char* passcode) {
    TRProtectSwitch tr;
    tr.vOnoff = textOf(onoff);
    tr.vPasscode = textOf(passcode);
    return exchange(net, tr, kSettingNotSent, [&tr](olvo::json& answer) {
        answer.add("result", tr.vResult.getBool());
        answer.add("result_onoff", textOf(tr.vRetOnoff.get()));
        answer.add("message", textOf(tr.vResultText.get()));
    });
}

// ---------------------------------------------------------------- folder operations

char* KestaHandler::setAntiFreezeFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRSetAntiFreezeFolder>(net, serverPath, pathField<TRSetAntiFreezeFolder>,
                                                resultAnswer);
}

char* KestaHandler::resetAntiFreezeFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRResetAntiFreezeFolder>(net, serverPath, pathField<TRResetAntiFreezeFolder>,
                                                  resultAnswer);
}

char* KestaHandler::freezeFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRFreezeFolder>(net, serverPath, dirAndSession<TRFreezeFolder>, [](TRFreezeFolder& tr) {
        return folderAnswer(tr, Keys::before, [&tr](olvo::json& answer) {
            answer.add("owner", textOf(tr.vOwner.get()));
            answer.add("freeze_result", textOf(tr.vFreezeResult.get()));
        });
    });
}

char* KestaHandler::meltFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRMeltFolder>(net, serverPath, dirAndSession<TRMeltFolder>,
                                       [](TRMeltFolder& tr) { return folderAnswer(tr, Keys::after, noFields); });
}

char* KestaHandler::isFreezeFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRIsFreezeFolder>(net, serverPath, pathField<TRIsFreezeFolder>, [](TRIsFreezeFolder& tr) {
        return folderAnswer(tr, Keys::after,
                            [&tr](olvo::json& answer) { answer.add("frozen", tr.vFrozen.getBool()); });
    });
}

char* KestaHandler::isAntiFreezeFolder(Network* net, const unsigned char* serverPath) {
    return folderRequest<TRIsAntiFreezeFolder>(
        net, serverPath, pathField<TRIsAntiFreezeFolder>, [](TRIsAntiFreezeFolder& tr) {
            return folderAnswer(tr, Keys::after,
                                [&tr](olvo::json& answer) { answer.add("anti_freeze", tr.vAntiFreeze.getBool()); });
        });
}

// ---------------------------------------------------------------- queries

char* KestaHandler::antiFreezeFolders(Network* net, const unsigned char* mountpoint) {
    return query<TRAntiFreezeFolders>(net, Keys::after, [mountpoint](olvo::json& answer, TRAntiFreezeFolders& tr) {
        olvo::json::array* folders = new olvo::json::array();
        for (TRAntiFreezeFolders::Folder* f = tr.vFolders.getFirst(); f != nullptr; f = tr.vFolders.getNext()) {
            olvo::json* element = new olvo::json();
            element->add("path", textOf(olvo::file::combinePath(pathOf(mountpoint), textOf(f->vPath.get()))));
            folders->add(element);
        }
        answer.add("folders", folders);
    });
}

char* KestaHandler::protectSwitchStatus(Network* net) {
    return query<TRProtectSwitchStatus>(net, Keys::before, [](olvo::json& answer, TRProtectSwitchStatus& tr) {
        answer.add("switch_off", tr.vSwitchOff.getBool());
    });
}

char* KestaHandler::getStorageSize(Network* net) {
    return query<TRGetStorageSize>(net, Keys::before, [](olvo::json& answer, TRGetStorageSize& tr) {
        answer.add("size", static_cast<long long>(tr.vSize.get()));
        answer.add("used_size", static_cast<long long>(tr.vUsedSize.get()));
    });
}

} // namespace drelTransfer
