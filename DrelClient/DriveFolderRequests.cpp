/*
 * Sends the folder protection requests directly over the given connection and reports each outcome
 * as a JSON text. The freeze, melt and query calls fill a request and pass it to one shared
 * exchange, which runs their callback only after the appliance has accepted. The two anti-freeze
 * marks share a shorter path that passes on the appliance's result and text as they are. Nothing
 * is kept between calls.
 */
#include "DriveFolderRequests.h"

#include "LockHandler.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/json.h"

namespace drelTransfer {

namespace driveFolders {

const char* const notSentText = "Can't communication with the server";

namespace {

const char* textOf(const char* value) { return value != nullptr ? value : ""; }

char* answer(bool result, const char* message) {
    olvo::json doc;
    doc.add("result", result);
    doc.add("message", textOf(message));
    return doc.getDoc();
}

// Without a session record the id is empty and the request still goes out, leaving the decision to
// the appliance.
olvo::string sessionId() {
    LockHandler::ServerInfo* info = LockHandler::instance()->getFirstServerInfo();
    return info != nullptr ? info->copySessionId() : olvo::string("");
}

// Sends tr; the answer of an accepted request comes from `accepted`, that of
// a refused one carries the appliance's text.
template <class TR, class Accepted>
char* exchange(Network* net, TR& tr, Accepted accepted) {
    // Two failures stay apart: no exchange gives the fixed text, and vResult is read only once an
    // exchange took place.
    if (!tryRequest(&tr, net))
        return answer(false, notSentText);
    if (!tr.vResult.getBool())
        return answer(false, tr.vResultText.get());
    olvo::json doc;
    accepted(doc);
    return doc.getDoc();
}

template <class TR>
char* antiFreezeMark(Network* net, const char* serverPath) {
    TR tr;
    tr.vPath = serverPath;
    if (!tryRequest(&tr, net))
        return answer(false, notSentText);
    // Unlike exchange, an accepted mark also carries the appliance's own text instead of
    // "success".
    return answer(tr.vResult.getBool(), tr.vResultText.get());
}

void success(olvo::json& doc) {
    doc.add("result", true);
    doc.add("message", "success");
}

} // namespace

char* setAntiFreezeFolder(Network* net, const char* serverPath) {
    return antiFreezeMark<TRSetAntiFreezeFolder>(net, serverPath);
}

char* resetAntiFreezeFolder(Network* net, const char* serverPath) {
    return antiFreezeMark<TRResetAntiFreezeFolder>(net, serverPath);
}

char* freezeFolder(Network* net, const char* serverPath) {
    TRFreezeFolder tr;
    tr.vDir = serverPath;
    // The copy stays in a local until the exchange is over, so the pointer taken from it remains
    // valid throughout.
    olvo::string session(sessionId());
    tr.vSessionID = textOf(session.get());
    // Capturing tr by reference works because exchange calls this before returning, after the
    // answer has filled tr.
    return exchange(net, tr, [&tr](olvo::json& doc) {
        doc.add("owner", textOf(tr.vOwner.get()));
        doc.add("freeze_result", textOf(tr.vFreezeResult.get()));
        success(doc);
    });
}

char* meltFolder(Network* net, const char* serverPath) {
    TRMeltFolder tr;
    tr.vDir = serverPath;
    olvo::string session(sessionId());
    tr.vSessionID = textOf(session.get());
    return exchange(net, tr, [](olvo::json& doc) { success(doc); });
}

char* isFreezeFolder(Network* net, const char* serverPath) {
    TRIsFreezeFolder tr;
    tr.vPath = serverPath;
    return exchange(net, tr, [&tr](olvo::json& doc) {
        success(doc);
        doc.add("frozen", tr.vFrozen.getBool());
    });
}

char* isAntiFreezeFolder(Network* net, const char* serverPath) {
    TRIsAntiFreezeFolder tr;
    tr.vPath = serverPath;
    return exchange(net, tr, [&tr](olvo::json& doc) {
        success(doc);
        doc.add("anti_freeze", tr.vAntiFreeze.getBool());
    });
}

} // namespace driveFolders

} // namespace drelTransfer
