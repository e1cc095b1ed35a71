"""Field tables of every message the appliance understands, by message group.

Each message has its four-character code, a display name, the request fields
and the response fields in wire order, and the encryption of each direction:
False (plain), True (AES with the connection's key) or "file" (AES exactly
when the connection's last login reply asked for enciphered file data).

For messages built on the common result base the response list starts with
vResult and vResultText; `R(...)` prepends them.
"""

from collections import namedtuple

Message = namedtuple("Message", "code name req res enc_req enc_res group")

T, B, I16, I32, I64, BIN = "text", "bool", "int16", "int32", "int64", "bytes"

RESULT = [("vResult", B), ("vResultText", T)]


def R(*fields):
    return RESULT + list(fields)


CATALOGUE = {}


def _add(group, code, name, req, res, enc_req=False, enc_res=False):
    CATALOGUE[code] = Message(code, name, list(req), list(res), enc_req, enc_res, group)


# ---------------------------------------------------------------- key exchange, login, identity
g = "login"
_add(g, "GSK1", "GenerateSecurityKey", [("vPublicKey", T)],
     R(("vEncryptedSecurityKey", T)))
_add(g, "L100", "Login",
     [("vId", T), ("vPwd", T), ("vCorprationId", T), ("vFolderId", T),
      ("vClientVersion", T), ("vPcId", T), ("vPlainPwd", T), ("vLoginToken", T)],
     R(("vUUID", T), ("vReserved1", B), ("vReserved2", T), ("vReserved3", T),
       ("vEncryptFileImageTransfer", B), ("vOrganizationFolderCreationProhibition", B),
       ("vOrganizationFolderCreationProhibitionDepth", I16), ("vIsAdministrator", B),
       ("vRunningMode", I16)),
     True, True)
_add(g, "RCID", "ReportClientIdentity", [("vMacAddress", T), ("vMachineName", T)], R())
_add(g, "V100", "WispLogin", [("vId", T), ("vPwd", T), ("vClientVersion", T)], R(), True, True)
_add(g, "KEY0", "GetPublicKey", [], R(("vPublicKey", T)), True, True)
_add(g, "V110", "WispCloudLogin",
     [("vId", T), ("vPwd", T), ("vClientVersion", T), ("vSocialLogin", B)], R(), True, True)

# ---------------------------------------------------------------- administration
g = "admin"
_add(g, "KSMM", "Setup Kesta Mode",
     [("vEnableAutoMelting", B), ("vAutoMeltingDetectCondition", I16),
      ("vAutoMeltingInterval", I16), ("vAutoMeltingGoal", I16),
      ("vTOTPRegistration", B), ("vTOTPAccountName", T)],
     R(("vTOTPKey", T), ("vTOTPQRCode", BIN), ("vTOTPQRCodeSize", I32)), True, True)
_add(g, "KSSM", "Settle Setup Kesta Mode", [], R())
_add(g, "PTSW", "Protect Switch", [("vPasscode", T), ("vOnoff", T)], R(("vRetOnoff", T)),
     True, True)
_add(g, "KSNW", "Setup Kesta WORM",
     [("vPreserveDays", I16), ("vAutoRemoveBatchHour", I16),
      ("vAutoRemoveBatchMinute", I16), ("vPasscode", T)], R(), True, True)
_add(g, "KSRW", "Factory resetting to WORM", [("vPasscode", T)], R(), True, True)
_add(g, "KFF1", "Freeze Folder", [("vDir", T), ("vSessionID", T)],
     R(("vOwner", T), ("vFreezeResult", B)))
_add(g, "KMF1", "Melt Folder", [("vDir", T), ("vSessionID", T)], R())
_add(g, "KIFF", "Is Freeze Folder", [("vPath", T)], R(("vFrozen", B)))
_add(g, "KIAF", "Is Anti-Freeze Folder", [("vPath", T)], R(("vAntiFreeze", B)))
_add(g, "KAFF", "Anti-Freeze Folders", [], R(("vFolders", ("array", [("vPath", T)]))))
_add(g, "KPSS", "Protect Switch Status", [], R(("vSwitchOff", B)))
_add(g, "KGSS", "Get Storage Size", [], R(("vSize", I64), ("vUsedSize", I64)))
_add(g, "KSFF", "Set Anti-Freeze Folder", [("vPath", T)], R())
_add(g, "KRFF", "Reset Anti-Freeze Folder", [("vPath", T)], R())

# ---------------------------------------------------------------- files and directories
g = "file"
_TIME6 = lambda prefix: [(prefix + s, I16) for s in  # noqa: E731
                         ("_Year", "_Month", "_Day", "_Hour", "_Minute", "_Second")]
_add(g, "QU01", "GetUsingFiles", [], R(("vCount", I16), ("vFiles", T)))
_add(g, "C101", "CreateDirectory", [("vDir", T), ("vSessionId", T), ("vTicketID", I64)], R())
_add(g, "G102", "GetSizeInfo", [("vDir", T)],
     R(("vFreeSizeLow", I32), ("vFreeSizeHigh", I32), ("vTotalSizeLow", I32),
       ("vTotalSizeHigh", I32), ("vUsedSizeLow", I32), ("vUsedSizeHigh", I32)))
_add(g, "C102", "CreateFile",
     [("vPath", T), ("vReadOnly", B), ("vExistOnly", B), ("vIsDirectory", B),
      ("vSessionId", T), ("vSilenceCreate", B), ("vTicketId", I32)],
     R(("vAdditionalInfo", I16)))
_add(g, "O101", "OpenFile",
     [("vPath", T), ("vReadOnly", B), ("vExistOnly", B), ("vIsDirectory", B),
      ("vSessionId", T), ("vSilenceMode", B), ("vTicketId", I64),
      ("vClientMountedLetter", T), ("vProcessHash", I32)],
     R(("vHandle", I64)))
_add(g, "G101", "GetFileInformation", [("vPath", T), ("vSessionId", T)],
     R(("vDirectory", B), ("vNormal", B), ("vReadOnly", B),
       *_TIME6("vCreate"), *_TIME6("vLastAccess"), *_TIME6("vLastWrite"),
       ("vEndOfFileHigh", I32), ("vEndOfFileLow", I32), ("vLocked", B), ("vLockOwner", T),
       ("vClientMountedLetter", T), ("vSymLink", B), ("vAccessFile", B),
       ("vCoauthorFile", B), ("vOwnerCoauthorFile", T)))
_add(g, "G103", "SetFileAttributes", [("vPath", T), ("vNormal", B), ("vDirectory", B)], R())
_add(g, "F101", "FindFirstFile", [("vDir", T), ("vFind", T), ("vSessionId", T)],
     R(("vHandle", I32), ("vFound", B), ("vName", T)))
_add(g, "F102", "FindNextFile", [("vHandle", I32)], R(("vFound", B), ("vName", T)))
_add(g, "F103", "FindFileClose", [("vHandle", I32)], R())
_add(g, "S101", "SetFilePointer", [("vHandle", I32), ("vPointLow", I32), ("vPointHigh", I32)],
     R(("vSeekLow", I32), ("vSeekHigh", I32)))
_add(g, "S103", "SetEndOfFile",
     [("vPath", T), ("vSizeLow", I32), ("vSizeHigh", I32), ("vTicketId", I64)], R())
_add(g, "S102", "SetFileTime",
     [("vPath", T), *_TIME6("vCreate"), *_TIME6("vLastAccess"), *_TIME6("vLastWrite")], R())
_add(g, "D101", "DeleteFile",
     [("vPath", T), ("vSessionId", T), ("vForceDelete", B), ("vSilenceDelete", B),
      ("vTrashFolder", T), ("vFolderId", T), ("vTrashId", T), ("vMountedPath", T),
      ("vTicketId", I64), ("vClientMountedLetter", T)], R())
_add(g, "TRCT", "Truncate", [("vPath", T), ("vOffset", I64)], R(("vResultValue", I16)))
_add(g, "ACCS", "Access", [("vPath", T), ("vMode", I16)], R(("vResultValue", I16)))
_add(g, "CHMD", "Chmod", [("vPath", T), ("vMode", I32)], R(("vResultValue", I16)))
_add(g, "CHOW", "Chown", [("vPath", T), ("vOwner", I32), ("vGroup", I32)],
     R(("vResultValue", I16)))
_add(g, "UTIM", "Utimens",
     [("vPath", T), ("vLastAccessSec", I32), ("vLastAccessNsec", I32),
      ("vLastModifySec", I32), ("vLastModifyNsec", I32)], R(("vResultValue", I16)))

# ---------------------------------------------------------------- data transfer, moves, attributes
g = "data"
_add(g, "R101", "ReadFile",
     [("vHandle", I64), ("vSessionId", T), ("vPosLow", I32), ("vPosHigh", I32),
      ("vBytesToRead", I32)],
     R(("vBuffer", BIN), ("vBytesRead", I32)), "file", "file")
_add(g, "W101", "WriteFile",
     [("vHandle", I64), ("vSessionId", T), ("vPosLow", I32), ("vPosHigh", I32),
      ("vBuffer", BIN), ("vBytesToWrite", I32)],
     R(("vBytesWrite", I32)), "file", "file")
_add(g, "C201", "Close",
     [("vHandle", I64), ("vReadAmountLow", I32), ("vReadAmountHigh", I32),
      ("vWriteAmountLow", I32), ("vWriteAmountHigh", I32), ("vSessionId", T),
      ("vApiType", I16), ("vClientMountedLetter", T)], R())
_add(g, "M101", "MoveFile",
     [("vOldPath", T), ("vNewPath", T), ("vSessionId", T), ("vReplaceExisting", B),
      ("vSilenceMove", B), ("vTicketId", I64), ("vOldClientMountedLetter", T),
      ("vNewClientMountedLetter", T)], R())
_add(g, "I101", "IsCanDelete", [("vPath", T)], R(("vCanDelete", B)))
_add(g, "MAC5", "TRGetAttr", [("vPath", T)],
     R(("vMode", I32), ("vNlink", I32), ("vLow_size", I32), ("vHigh_size", I32),
       ("vAtime", I32), ("vMtime", I32), ("vCtime", I32)))
_add(g, "SXAT", "SetXAttr", [("vPath", T), ("vName", T), ("vValue", BIN), ("vFlags", I16)],
     R(("vResultValue", I16)))
_add(g, "GXAT", "GetXAttr", [("vPath", T), ("vName", T)],
     R(("vResultValue", I16), ("vValue", BIN)))
_add(g, "LXAT", "ListXAttr", [("vPath", T)], R(("vResultValue", I16), ("vList", BIN)))
_add(g, "RXAT", "RemoveXAttr", [("vPath", T), ("vName", T)], R(("vResultValue", I16)))

# ---------------------------------------------------------------- sessions, locks, lock policies
g = "session"
_add(g, "L901", "RegisterSession", [("vMacAddress", T), ("vMachineName", T)],
     R(("vSessionId", T)))
_add(g, "L902", "UnregisterSession", [("vSessionId", T)], R())
_add(g, "L801", "LockFile", [("vDir", T), ("vSessionID", T)],
     R(("vOwner", T), ("vLockResult", I16), ("vAccessFile", B)))
_add(g, "L802", "UnlockFile", [("vDir", T), ("vSessionID", T)],
     R(("vOwner", T), ("vUnlockResult", I16), ("vAccessFile", B)))
_add(g, "L803", "UnlockAllFiles", [("vSessionId", T)], R())
_add(g, "LP01", "GetLockPolicyCount", [], R(("vCount", I16)))
_add(g, "LP02", "GetLockPolicy", [("vIndex", I16)],
     R(("vExt", T), ("vModule", T), ("vAlwaysWarning", B)))
_add(g, "LP03", "GetFirstLockFile", [("vPath", T)],
     R(("vFilePath", T), ("vUserId", T), ("vUserName", T), ("vSince", T)))
_add(g, "LP04", "GetNextLockFile", [],
     R(("vFilePath", T), ("vUserId", T), ("vUserName", T), ("vSince", T)))

# ---------------------------------------------------------------- co-author, access files, configuration
g = "feature"
_add(g, "SCAF", "SetCoauthorFile", [("vDir", T), ("vSessionID", T)],
     R(("vOwner", T), ("vProcessed", B)))
_add(g, "RCAF", "ReleaseCoauthorFile", [("vDir", T), ("vSessionID", T)], R(("vProcessed", B)))
_add(g, "ICAF", "IsCoauthorFile", [("vDir", T), ("vSessionID", T)],
     R(("vOwner", T), ("vCoauthorFile", B)))
_add(g, "ISAF", "IsAccessFile", [("vDir", T)], R(("vAccessFile", B)))
_add(g, "SEAF", "SetAccessFile", [("vDir", T)], R(("vProcessed", B)))
_add(g, "SIAM", "SetAccessInstantMode", [("vPath", T), ("vProcessHash", I32)], R())
_add(g, "REAF", "ResetAccessFile", [("vDir", T)], R(("vProcessed", B)))
_add(g, "SC01", "GetServerConfiguration", [], R(("vResponse", T)))
# The general request's answer is a single text, without the result pair.
_add(g, "GRQ1", "TRGeneralRequest", [("vCommand", T), ("vInstanceId", T), ("vParam", T)],
     [("vResponse", T)])
_add(g, "SMIF", "TRSetMountInfo",
     [("vClientMountedLetter", T), ("vServerPath", T), ("vOverrideManualLockMode", B)], R())

# ---------------------------------------------------------------- history, tags, links
g = "history"
_HIST = R(("vExists", B), ("vOperation", T), ("vUserId", T), ("vUserName", T),
          ("vRelativePath", T), ("vDate", T))
_VIEW = R(("vExists", B), ("vUserId", T), ("vUserName", T), ("vDate", T), ("vHits", I32))
_add(g, "FH01", "TRGetFirstFileHistory", [("vPath", T)], _HIST)
_add(g, "FH02", "TRGetNextFileHistory", [], _HIST)
_add(g, "FVH1", "TRGetFirstFileViewHistory", [], _VIEW)
_add(g, "FVH2", "TRGetNextFileViewHistory", [], _VIEW)
_add(g, "TAGG", "GetTags", [("vPath", T)], R(("vTags", T)))
_add(g, "TAGS", "SetTags", [("vPath", T), ("vTags", T)], R())
_add(g, "CRLF", "CreateLink", [("vSourcePath", T), ("vDestPath", T)], R())

# ---------------------------------------------------------------- revisions
g = "revision"
_add(g, "R901", "CreateRevision", [("vPath", T), ("vComment", T)], R(("vVersion", I16)))
_add(g, "R902", "GetRevisionCount", [("vPath", T)], R(("vCount", I16)))
_add(g, "R910", "SetRevisionComment", [("vPath", T), ("vSeq", I16), ("vComment", T)], R())
_add(g, "R903", "GetRevisionInfo", [("vPath", T), ("vSeq", I16)],
     R(("vSizeLow", I32), ("vSizeHigh", I32), ("vCreatedAt", T), ("vUserId", T),
       ("vUserName", T), ("vComment", T)))
_add(g, "R904", "BackToRevision", [("vPath", T), ("vSeq", I16)], R(("vVersion", I16)))
_add(g, "R905", "GetRevision", [("vPath", T), ("vSeq", I16)], R(("vTempFile", T)))
_add(g, "R9O5", "RemoveRevisionTempFile", [("vPath", T)], R())
_add(g, "R906", "CleansingRevision", [("vPath", T), ("vSeq", I16)], R())

# ---------------------------------------------------------------- mount information
g = "mount"
_add(g, "SMIF", "TRSetMountInfo",
     [("vClientMountedLetter", T), ("vServerPath", T), ("vOverrideManualLockMode", B)], R())

del g


def lookup(code):
    return CATALOGUE.get(code)


# The answer to a code the appliance does not know: the common result pair.
UNKNOWN_RESPONSE = RESULT
