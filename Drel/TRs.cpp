#include "TRs.h"

namespace drelTransfer {

// The record set-up of every generated message: the base's set-up, then each
// request and response field of its table row in order.
#define DREL_MESSAGE(cls, code, text, base, encReq, encRes) \
    void cls::setRecord() {                                 \
        base::setRecord();
#define DREL_CURSOR
#define DREL_REQUEST(kind, member) setReq(&member, nullptr);
#define DREL_RESPONSE(kind, member) setRes(&member, nullptr);
#define DREL_END }

#include "catalogue/identity.def"
#include "catalogue/admin.def"
#include "catalogue/worm.def"
#include "catalogue/files.def"
#include "catalogue/transfer.def"
#include "catalogue/xattr.def"
#include "catalogue/locks.def"
#include "catalogue/features.def"
#include "catalogue/tags.def"
#include "catalogue/revisions.def"
#include "catalogue/mountinfo.def"

#undef DREL_MESSAGE
#undef DREL_CURSOR
#undef DREL_REQUEST
#undef DREL_RESPONSE
#undef DREL_END

void TRAntiFreezeFolders::setRecord() {
    TRBase::setRecord();
    setRes(&vFolders, nullptr);
}

// The flag is read once, here: a message built before a login that changes
// it keeps the earlier setting.
TRReadFile::TRReadFile() : TRBase("R101", false, false) {
    if (Common::instance()->encryptFileImageTransfer) {
        encryptedReq = true;
        encryptedRes = true;
    }
}

void TRReadFile::setRecord() {
    TRBase::setRecord();
    setReq(&vHandle, &vSessionId, &vPosLow, &vPosHigh, &vBytesToRead, nullptr);
    setRes(&vBuffer, &vBytesRead, nullptr);
}

TRWriteFile::TRWriteFile() : TRBase("W101", false, false) {
    if (Common::instance()->encryptFileImageTransfer) {
        encryptedReq = true;
        encryptedRes = true;
    }
}

void TRWriteFile::setRecord() {
    TRBase::setRecord();
    setReq(&vHandle, &vSessionId, &vPosLow, &vPosHigh, &vBuffer, &vBytesToWrite, nullptr);
    setRes(&vBytesWrite, nullptr);
}

void TRGetFirstLockFile::setRecord() {
    TRBase::setRecord();
    setReq(&vPath, nullptr);
    setRes(&vFilePath, &vUserId, &vUserName, &vSince, nullptr);
}

// Only the plain set-up: the result fields stay out of the response list.
void TRGeneralRequest::setRecord() {
    TR::setRecord();
    setReq(&vCommand, &vInstanceId, &vParam, nullptr);
    setRes(&vResponse, nullptr);
}

void TRGetFirstFileHistory::setRecord() {
    TR::setRecord();
    setReq(&vPath, nullptr);
    setRes(&vResult, &vResultText, &vExists, &vOperation, &vUserId, &vUserName, &vRelativePath, &vDate, nullptr);
}

void TRGetNextFileHistory::setRecord() {
    TR::setRecord();
    setRes(&vResult, &vResultText, &vExists, &vOperation, &vUserId, &vUserName, &vRelativePath, &vDate, nullptr);
}

void TRGetFirstFileViewHistory::setRecord() {
    TR::setRecord();
    setRes(&vResult, &vResultText, &vExists, &vUserId, &vUserName, &vDate, &vHits, nullptr);
}

void TRGetNextFileViewHistory::setRecord() {
    TR::setRecord();
    setRes(&vResult, &vResultText, &vExists, &vUserId, &vUserName, &vDate, &vHits, nullptr);
}

} // namespace drelTransfer
