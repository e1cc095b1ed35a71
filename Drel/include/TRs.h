// The message classes of the appliance's request protocol.
//
// The regular messages are generated from the tables in catalogue/*.def, one
// table per group of messages. Each row names the class, its four-character
// code, its display name, its base (TRBase, or TR for classes that declare
// their own result fields) and its two encryption flags, followed by its
// request and response fields in wire order:
//
//   DREL_MESSAGE(TRIsFreezeFolder, "KIFF", "Is Freeze Folder", TRBase, false, false)
//       DREL_REQUEST(VarText, vPath)
//       DREL_RESPONSE(VarBool, vFrozen)
//   DREL_END
//
// A row marked DREL_CURSOR is a message that moves a listing's cursor on
// the appliance (TR::movesCursor).
//
// This header expands the tables into class declarations (the members in row
// order); TRs.cpp expands them a second time into the setRecord() bodies,
// which run the base's setRecord() and then list every request and response
// field in row order. The messages that do not fit that shape are written by
// hand below, except the key exchange (GSK1), which holds an RSA key pair and
// lives in TRGenerateSecurityKey.h with the RSA functions it needs.
#pragma once

#include "Common.h"
#include "TR.h"
#include "Var.h"

namespace drelTransfer {

#define DREL_MESSAGE(cls, code, text, base, encReq, encRes) \
    class cls : public base {                               \
    public:                                                 \
        cls() : base(code, encReq, encRes) {}               \
        ~cls() override {}                                  \
        const char* name() override { return text; }        \
        void setRecord() override;
#define DREL_CURSOR \
    bool movesCursor() const override { return true; }
#define DREL_REQUEST(kind, member) kind member;
#define DREL_RESPONSE(kind, member) kind member;
#define DREL_END \
    }            \
    ;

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

// KSSM: settles the setup; no fields beyond the result.
class TRSettleSetupKestaMode : public TRBase {
public:
    TRSettleSetupKestaMode() : TRBase("KSSM", false, false) {}
    ~TRSettleSetupKestaMode() override {}
    const char* name() override { return "Settle Setup Kesta Mode"; }
};

// KAFF: the list of anti-freeze folders.
class TRAntiFreezeFolders : public TRBase {
public:
    class Folder : public VarStruct {
    public:
        Folder() { addVar(&vPath, "path"); }
        ~Folder() override {}

        VarText vPath;
    };

    TRAntiFreezeFolders() : TRBase("KAFF", false, false) {}
    ~TRAntiFreezeFolders() override {}
    const char* name() override { return "Anti-Freeze Folders"; }
    void setRecord() override;

    VarArray<Folder> vFolders;
};

// R101: reads bytes of an open file. Enciphered both ways when the client
// state asks for encrypted file data at the time the message is built.
class TRReadFile : public TRBase {
public:
    TRReadFile();
    ~TRReadFile() override {}
    const char* name() override { return "ReadFile"; }
    void setRecord() override;

    VarLongLong vHandle;
    VarText vSessionId;
    VarLong vPosLow;
    VarLong vPosHigh;
    VarLong vBytesToRead;
    VarByte vBuffer;
    VarLong vBytesRead;
};

// W101: writes bytes to an open file; encryption as R101. The data comes
// before its byte count.
class TRWriteFile : public TRBase {
public:
    TRWriteFile();
    ~TRWriteFile() override {}
    const char* name() override { return "WriteFile"; }
    void setRecord() override;

    VarLongLong vHandle;
    VarText vSessionId;
    VarLong vPosLow;
    VarLong vPosHigh;
    VarByte vBuffer;
    VarLong vBytesToWrite;
    VarLong vBytesWrite;
};

// LP03: starts the listing of locked files below a folder.
// vIncludeInstantLock is kept with the message but never sent.
class TRGetFirstLockFile : public TRBase {
public:
    TRGetFirstLockFile() : TRBase("LP03", false, false) {}
    ~TRGetFirstLockFile() override {}
    const char* name() override { return "GetFirstLockFile"; }
    void setRecord() override;

    VarText vPath;
    VarBool vIncludeInstantLock;
    VarText vFilePath;
    VarText vUserId;
    VarText vUserName;
    VarText vSince;
};

// GRQ1: a general request named by a command. Its response is the one text
// vResponse: vResult and vResultText are not in the response list and keep
// their presets whatever the appliance answers.
class TRGeneralRequest : public TRBase {
public:
    TRGeneralRequest() : TRBase("GRQ1", false, false) {}
    ~TRGeneralRequest() override {}
    const char* name() override { return "TRGeneralRequest"; }
    void setRecord() override;

    VarText vCommand;
    VarText vInstanceId;
    VarText vParam;
    VarText vResponse;
};

// Answer fields shared by the first and next forms of the change history.
// Nothing is preset: before an answer vResult reads false and vResultText
// holds no text.
class TRGetSerializeFileHistory {
public:
    TRGetSerializeFileHistory() {}
    virtual ~TRGetSerializeFileHistory() {}

    VarBool vResult;
    VarText vResultText;
    VarBool vExists;
    VarText vOperation;
    VarText vUserId;
    VarText vUserName;
    VarText vRelativePath;
    VarText vDate;
};

// Answer fields shared by the first and next forms of the view history.
class TRGetSerializeFileViewHistory {
public:
    TRGetSerializeFileViewHistory() {}
    virtual ~TRGetSerializeFileViewHistory() {}

    VarBool vResult;
    VarText vResultText;
    VarBool vExists;
    VarText vUserId;
    VarText vUserName;
    VarText vDate;
    VarLong vHits;
};

// FH01: names the file and answers with its first change entry.
class TRGetFirstFileHistory : public TR, public TRGetSerializeFileHistory {
public:
    TRGetFirstFileHistory() : TR("FH01", false, false) {}
    ~TRGetFirstFileHistory() override {}
    const char* name() override { return "TRGetFirstFileHistory"; }
    void setRecord() override;

    VarText vPath;
};

// FH02: the next change entry of the file the latest FH01 named.
class TRGetNextFileHistory : public TR, public TRGetSerializeFileHistory {
public:
    TRGetNextFileHistory() : TR("FH02", false, false) {}
    ~TRGetNextFileHistory() override {}
    const char* name() override { return "TRGetNextFileHistory"; }
    bool movesCursor() const override { return true; }
    void setRecord() override;
};

// FVH1: the first view entry of the file the latest FH01 named.
class TRGetFirstFileViewHistory : public TR, public TRGetSerializeFileViewHistory {
public:
    TRGetFirstFileViewHistory() : TR("FVH1", false, false) {}
    ~TRGetFirstFileViewHistory() override {}
    const char* name() override { return "TRGetFirstFileViewHistory"; }
    void setRecord() override;
};

// FVH2: the next view entry.
class TRGetNextFileViewHistory : public TR, public TRGetSerializeFileViewHistory {
public:
    TRGetNextFileViewHistory() : TR("FVH2", false, false) {}
    ~TRGetNextFileViewHistory() override {}
    const char* name() override { return "TRGetNextFileViewHistory"; }
    bool movesCursor() const override { return true; }
    void setRecord() override;
};

} // namespace drelTransfer
