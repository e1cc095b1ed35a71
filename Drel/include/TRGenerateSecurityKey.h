// GSK1, the key exchange that gives a connection its AES security key.
//
// Kept apart from the other message classes because it holds an RSA key
// pair: only the code that runs the key exchange includes it, together with
// the RSA functions it links against.
#pragma once

#include "TR.h"
#include "Var.h"
#include "rsa.h"

namespace drelTransfer {

// Plain both ways. The record set-up, run once when the message is first
// framed, makes a fresh 2048-bit key pair and puts its public key (PEM) into
// the request; the answer carries the security key enciphered under it, as
// hexadecimal text, which the private key of the same object deciphers. A
// failed key generation sends an empty public key.
class TRGenerateSecurityKey : public TR {
public:
    TRGenerateSecurityKey() : TR("GSK1", false, false) {}
    ~TRGenerateSecurityKey() override {}
    const char* name() override { return "GenerateSecurityKey"; }

    void setRecord() override {
        TR::setRecord();
        setReq(&vPublicKey, nullptr);
        setRes(&vResult, &vResultText, &vEncryptedSecurityKey, nullptr);
        rsa.generateKey(2048);
        vPublicKey = rsa.getPublicKey();
    }

    VarText vPublicKey;
    VarBool vResult;
    VarText vResultText;
    VarText vEncryptedSecurityKey;
    drelcrypto::rsa rsa;
};

} // namespace drelTransfer
