// Every message class of the catalogue, as a list of makers, for the fuzz
// targets that decode responses. The regular classes come from the tables
// in catalogue/*.def, so a message added to a table is fuzzed without a
// change here (a new table needs its line below); the hand-written classes
// are listed after the tables. The key exchange (GSK1) is
// left out: its record set-up makes an RSA key pair, far too slow for a
// fuzz run, and its answer is two texts and a bool, kinds every other
// message covers.
#pragma once

#include <cstddef>

#include "TR.h"
#include "TRs.h"

namespace fuzzcat {

typedef drelTransfer::TR* (*maker)();

template <class T>
drelTransfer::TR* make() {
    return new T();
}

inline const maker* makers(size_t* count) {
    using namespace drelTransfer;
    static const maker all[] = {
#define DREL_MESSAGE(cls, code, text, base, encReq, encRes) &make<cls>,
#define DREL_CURSOR
#define DREL_REQUEST(kind, member)
#define DREL_RESPONSE(kind, member)
#define DREL_END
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
        &make<TRSettleSetupKestaMode>,
        &make<TRAntiFreezeFolders>,
        &make<TRReadFile>,
        &make<TRWriteFile>,
        &make<TRGetFirstLockFile>,
        &make<TRGeneralRequest>,
        &make<TRGetFirstFileHistory>,
        &make<TRGetNextFileHistory>,
        &make<TRGetFirstFileViewHistory>,
        &make<TRGetNextFileViewHistory>,
    };
    *count = sizeof all / sizeof all[0];
    return all;
}

// The response layout of every maker, in the same order, written from the
// tables' field kinds and not from the classes: one letter a field, t text,
// b bool (a text), s 16-bit, l 32-bit, L two 32-bit words, y byte block, a
// an array of one-text entries. A message on TRBase begins with b and t.
inline const char* const* layouts(size_t* count) {
#define FUZZCAT_BASE_TRBase "bt"
#define FUZZCAT_BASE_TR ""
#define FUZZCAT_KIND_VarText "t"
#define FUZZCAT_KIND_VarBool "b"
#define FUZZCAT_KIND_VarInt "s"
#define FUZZCAT_KIND_VarLong "l"
#define FUZZCAT_KIND_VarLongLong "L"
#define FUZZCAT_KIND_VarBinary "y"
#define FUZZCAT_KIND_VarByte "y"
    static const char* const all[] = {
#define DREL_MESSAGE(cls, code, text, base, encReq, encRes) FUZZCAT_BASE_##base
#define DREL_CURSOR
#define DREL_REQUEST(kind, member)
#define DREL_RESPONSE(kind, member) FUZZCAT_KIND_##kind
#define DREL_END ,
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
        "bt",        // KSSM
        "bta",       // KAFF
        "btyl",      // R101
        "btl",       // W101
        "bttttt",    // LP03
        "t",         // GRQ1
        "btbttttt",  // FH01
        "btbttttt",  // FH02
        "btbtttl",   // FVH1
        "btbtttl",   // FVH2
    };
    *count = sizeof all / sizeof all[0];
    return all;
}

// The coding of a message's response fields as they stand.
inline void encodeResponse(drelTransfer::TR* tr, drelTransfer::PacketData* into) {
    olvo::vectPos pos = tr->res.getFirstPos();
    while (pos != nullptr) {
        drelTransfer::Var* field = tr->res.getNext(&pos);
        if (field != nullptr)
            field->genPacket(into);
    }
}

} // namespace fuzzcat
