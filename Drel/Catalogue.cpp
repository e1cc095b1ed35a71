/*
 * Keeps a fixed table of message codes, each with a text and a group, and answers from it which
 * codes are present. The rows come from the included lists and a few written out by hand. A
 * process-wide mask holds the groups switched on, and isPresent tests a code's group against it.
 * The table is constant, so only the mask has to be atomic.
 */
#include "Catalogue.h"

#include <atomic>
#include <cstring>

namespace drelTransfer {

namespace catalogue {

namespace {

// Keeps just the code and text of a listed message and adds whatever DREL_GROUP stands for at that
// point, so DREL_GROUP must be defined anew around each include. The other macros expand to
// nothing.
#define DREL_MESSAGE(cls, code, text, base, encReq, encRes) {code, text, DREL_GROUP},
#define DREL_CURSOR
#define DREL_REQUEST(kind, member)
#define DREL_RESPONSE(kind, member)
#define DREL_END

const Entry kEntries[] = {
#define DREL_GROUP identity
#include "catalogue/identity.def"
    {"GSK1", "GenerateSecurityKey", identity},
#undef DREL_GROUP
#define DREL_GROUP admin
#include "catalogue/admin.def"
    {"KSSM", "Settle Setup Kesta Mode", admin},
    {"KAFF", "Anti-Freeze Folders", admin},
#undef DREL_GROUP
#define DREL_GROUP worm
#include "catalogue/worm.def"
#undef DREL_GROUP
#define DREL_GROUP files
#include "catalogue/files.def"
#undef DREL_GROUP
#define DREL_GROUP transfer
#include "catalogue/transfer.def"
    {"R101", "ReadFile", transfer},
    {"W101", "WriteFile", transfer},
#undef DREL_GROUP
#define DREL_GROUP xattr
#include "catalogue/xattr.def"
#undef DREL_GROUP
#define DREL_GROUP locks
#include "catalogue/locks.def"
    {"LP03", "GetFirstLockFile", locks},
#undef DREL_GROUP
#define DREL_GROUP features
#include "catalogue/features.def"
    {"GRQ1", "TRGeneralRequest", features},
#undef DREL_GROUP
#define DREL_GROUP tags
#include "catalogue/tags.def"
    {"FH01", "TRGetFirstFileHistory", tags},
    {"FH02", "TRGetNextFileHistory", tags},
    {"FVH1", "TRGetFirstFileViewHistory", tags},
    {"FVH2", "TRGetNextFileViewHistory", tags},
#undef DREL_GROUP
#define DREL_GROUP revisions
#include "catalogue/revisions.def"
#undef DREL_GROUP
#define DREL_GROUP mountInfo
#include "catalogue/mountinfo.def"
#undef DREL_GROUP
};

#undef DREL_MESSAGE
#undef DREL_CURSOR
#undef DREL_REQUEST
#undef DREL_RESPONSE
#undef DREL_END

std::atomic<unsigned int> g_groups{defaultGroups};

} // namespace

const Entry* entries(size_t* count) {
    if (count != nullptr)
        *count = sizeof kEntries / sizeof kEntries[0];
    return kEntries;
}

// Scans from the top, so the first row wins if a code occurs twice. Null and unknown codes give 0.
unsigned int groupOf(const char* code) {
    if (code == nullptr)
        return 0;
    for (const Entry& e : kEntries)
        if (std::strcmp(e.code, code) == 0)
            return e.group;
    return 0;
}

void setGroups(unsigned int groups) { g_groups.store(groups); }

unsigned int groups() { return g_groups.load(); }

// An unknown code has group 0, which shares no bit with any mask, so it is never present.
bool isPresent(const char* code) { return (groupOf(code) & g_groups.load()) != 0; }

} // namespace catalogue

} // namespace drelTransfer
