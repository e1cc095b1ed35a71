// drelTransfer::KestaHandler: the administration requests of the appliance
// (protection-mode setup and its settlement, preserve period, factory reset,
// protect switch and its status, storage size, folder freezing and the
// anti-freeze folders), each turned into one request and a JSON answer.
//
// Every operation builds its message on its own stack, sends it with
// tryRequest over the connection handed in (not owned) and returns the text
// of a JSON object written with olvo::json::getDoc(): a pool string that the
// caller does not free. "result" (bool) and "message" (text) are always
// there; a transport failure never escapes as anything else:
//
//   appliance settings   not sent: "Can't communicate with the server"
//   folder operations    not sent: "Can't communication with the server."
//                        no path:  "The path doesn't inside of the Kesta Storage."
//   the three queries    refused or not sent: "failed"
//
// Texts that come from the appliance go into the answer only through the
// JSON writer, which escapes them.
//
// Numbers that travel as 16-bit fields (the three automatic-melting values,
// the preserve days and the batch time) are never cut: a value outside
// -32768..32767 sends nothing and answers "result" false with a message
// that names the value, for example
//   "The preserve days 40000 is out of range (-32768 to 32767)."
//
// The QR-code image of a TOTP registration is written to a fresh file of
// mode 0600 that is never reached through a symbolic link; "totp_qrcode"
// names the file only when every byte was written and the file closed.
//
// Nothing the handler logs carries a passcode, the TOTP key or an answer's
// JSON text.
//
// Stateless: calls from several threads share nothing but the connection,
// whose exchange is serialised by its own lock.
#pragma once

namespace drelTransfer {

class Network;

class KestaHandler {
public:
    // The process-wide object, built on first use; never null, not owned.
    static KestaHandler* instance();

    KestaHandler() {}
    virtual ~KestaHandler() {}

    KestaHandler(const KestaHandler&) = delete;
    KestaHandler& operator=(const KestaHandler&) = delete;

    // ---- appliance settings ----

    // KSMM. With a non-empty accountName a TOTP account is registered; the
    // answer of an accepted registration adds "totp_key" and, with a
    // non-empty qrCodeFile, "totp_qrcode" (the file name, or the empty text
    // when the file could not be written or the answer held no image).
    // Keys: result, message[, totp_key[, totp_qrcode]].
    char* setupKestaMode(Network* net, bool enableAutoMelting, int autoMeltingDetectCondition,
                         int autoMeltingInterval, int autoMeltingGoal, const char* accountName,
                         const char* qrCodeFile);
    // KSSM. Keys: result, message.
    char* settleSetupKestaMode(Network* net);
    // KSNW. Keys: result, message.
    char* setPreserveDays(Network* net, int preserveDays, int batchHour, int batchMinute, const char* passcode);
    // KSRW. Keys: result, message.
    char* resetWorm(Network* net, const char* passcode);
    // PTSW. Keys: result, result_onoff (the appliance's state after the
    // request, also on a refusal), message.
    char* protectSwitch(Network* net, const char* onoff, const char* passcode);

    // ---- folder operations (serverPath: an appliance path; null or empty
    // when the local path lies outside the mount point) ----

    // KSFF, KRFF. Keys: result, message (the appliance's text, also on
    // success).
    char* setAntiFreezeFolder(Network* net, const unsigned char* serverPath);
    char* resetAntiFreezeFolder(Network* net, const unsigned char* serverPath);
    // KFF1 with the session of the first registered appliance (an empty
    // session id when none is registered). Accepted: owner, freeze_result
    // (the flag's wire text, "1" or "2"), result, message "success".
    char* freezeFolder(Network* net, const unsigned char* serverPath);
    // KMF1, session as for freezeFolder. Keys: result, message.
    char* meltFolder(Network* net, const unsigned char* serverPath);
    // KIFF. Accepted: result, message "success", frozen.
    char* isFreezeFolder(Network* net, const unsigned char* serverPath);
    // KIAF. Accepted: result, message "success", anti_freeze.
    char* isAntiFreezeFolder(Network* net, const unsigned char* serverPath);

    // ---- queries ----

    // KAFF. Accepted: result, message "success", folders: [{"path": the
    // appliance path joined under mountpoint}] in the appliance's order.
    char* antiFreezeFolders(Network* net, const unsigned char* mountpoint);
    // KPSS. Accepted: switch_off, result, message "success".
    char* protectSwitchStatus(Network* net);
    // KGSS. Accepted: size, used_size (64-bit numbers), result, message
    // "success".
    char* getStorageSize(Network* net);

    // Writes the bytes to a new or truncated file of mode 0600 without
    // following a symbolic link at the path; true when every byte was
    // written and the file closed. An existing plain file is given mode
    // 0600; a device keeps its own.
    static bool writeSecretFile(const char* path, const unsigned char* bytes, unsigned long length);
};

} // namespace drelTransfer
