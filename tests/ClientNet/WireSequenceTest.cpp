// What a connection puts on the wire: key exchange, login, identity report
// and the message, in order, as the simulated appliance journals them.
#include <string>
#include <vector>

#include "Catalogue.h"
#include "NetFixture.h"
#include "olvo/hex.h"

namespace nettest {
namespace {

using drelTransfer::Common;
using drelTransfer::TRIsFreezeFolder;

// The steps a case is scripted from. Login and NonLogin send the same message through the two
// request functions, Idle resets the connection, and Clear empties the journal so that the
// expected codes cover just what follows.
enum Step { Login, NonLogin, Idle, Clear };

// One scripted run. For example {Login, Clear, Idle, Login} drops the frames of the first request
// from the journal, resets the connection, and then expects GSK1 L100 RCID KIFF under a new
// connection id.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    // The journal's codes after the last Clear step (all of it without one).
    std::vector<std::string> expected;
    // Whether the requests after the last Clear share one TCP connection
    // with the ones before it.
    bool sameConnection;
};

class WireSequence : public NetTest {};

TEST_F(WireSequence, RequestsPutTheExpectedFramesOnTheWire) {
    const std::vector<SequenceCase> cases = {
        {"tryRequest on a new connection", {Login}, {"GSK1", "L100", "KIFF"}, true},
        {"tryRequestNonLogin on a new connection", {NonLogin}, {"GSK1", "KIFF"}, true},
        {"second tryRequest on a logged-in connection", {Login, Clear, Login}, {"KIFF"}, true},
        {"reset, then tryRequest reports the identity", {Login, Clear, Idle, Login},
         {"GSK1", "L100", "RCID", "KIFF"}, false},
        {"tryRequestNonLogin never marks the login, so tryRequest logs in again", {NonLogin, Clear, Login},
         {"L100", "KIFF"}, true},
        {"tryRequestNonLogin after a reset sends no login and no identity", {Login, Clear, Idle, NonLogin},
         {"GSK1", "KIFF"}, false},
    };
    // The query below asks for /frozen/a, a path under this folder, so a true vFrozen has to come
    // from the appliance's setting and not from a default.
    sim->set(R"({"admin": {"frozen": ["/frozen"]}})");

    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = connection();
        sim->clearJournal();
        // Stays 0 in a case without a Clear step. The comparison of connections at the end is then
        // skipped, and sameConnection has no effect.
        int before = 0;
        for (Step step : c.steps) {
            switch (step) {
            case Login:
            case NonLogin: {
                TRIsFreezeFolder msg;
                msg.vPath = "/frozen/a";
                bool sent = step == Login ? drelTransfer::tryRequest(&msg, net.get())
                                          : drelTransfer::tryRequestNonLogin(&msg, net.get());
                // Sent means that the exchange took place, not that the appliance agreed: a
                // NonLogin request gets true here together with a refusal in vResult.
                ASSERT_TRUE(sent);
                if (step == Login) {
                    // The reply belongs to this request: the folder is frozen.
                    EXPECT_TRUE(msg.vResult.getBool());
                    EXPECT_TRUE(msg.vFrozen.getBool());
                } else {
                    // Not logged in: the appliance refuses, the exchange itself worked.
                    EXPECT_FALSE(msg.vResult.getBool());
                    EXPECT_STREQ(msg.vResultText.get(), "Not logged in");
                }
                break;
            }
            case Idle:
                // Drops the connection and the login together, so the next request has to start
                // again with a key exchange.
                net->setIdleMode();
                EXPECT_FALSE(net->connected);
                EXPECT_FALSE(net->logined);
                break;
            case Clear: {
                std::vector<int> ids = connIds();
                ASSERT_FALSE(ids.empty());
                // Read before the journal is cleared, since the ids come from the journal itself.
                // The last one belongs to the connection in use at that moment.
                before = ids.back();
                sim->clearJournal();
                break;
            }
            }
        }
        // Joined into one string, so the order of the frames is compared as well as their
        // presence, and a mismatch prints as a readable sequence.
        EXPECT_EQ(join(sim->codes()), join(c.expected));
        if (before != 0) {
            for (int id : connIds()) {
                if (c.sameConnection)
                    EXPECT_EQ(id, before);
                else
                    EXPECT_NE(id, before);
            }
        }
    }
}

// A message whose group the program did not install is never sent: no
// connection, no key exchange, no attempts; the next catalogued message
// goes out as usual.
TEST_F(WireSequence, AMessageOutsideTheInstalledCatalogueIsNotSent) {
    namespace catalogue = drelTransfer::catalogue;
    // The groups are a setting of the whole program, not of the connection, so they have to be put
    // back before the test ends.
    catalogue::setGroups(catalogue::allGroups & ~catalogue::worm);
    std::unique_ptr<Network> net = connection();
    sim->clearJournal();
    drelTransfer::TRResetWorm reset;
    reset.vPasscode = "123456";
    EXPECT_FALSE(drelTransfer::tryRequest(&reset, net.get()));
    // The same refusal one level down: the connection's own request turns the message away too,
    // not just the tryRequest helper.
    EXPECT_FALSE(net->request(&reset, true, true));
    EXPECT_FALSE(net->connected);
    TRIsFreezeFolder query;
    query.vPath = "/a";
    EXPECT_TRUE(drelTransfer::tryRequest(&query, net.get()));
    // Put back for the tests that run after this one. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached.
    catalogue::setGroups(catalogue::defaultGroups);
    EXPECT_EQ(join(sim->codes()), "GSK1 L100 KIFF");
}

// A text a text field cannot carry whole (32,768 bytes or more) would go
// out empty or cut: such a request is refused before anything is sent or
// connected, and no attempt is repeated. 32,767 bytes travel whole.
TEST_F(WireSequence, ARequestWithATextTooLongForItsFieldIsNotSent) {
    // 32767 is the largest signed 16-bit number and 32768 the first value past it, so the first
    // two rows sit on either side of the limit. 70000 does not fit even an unsigned 16-bit length:
    // cut to 16 bits it would read as 4464.
    struct Case {
        size_t length;
        bool sent;
    };
    for (const Case& c : {Case{32767, true}, Case{32768, false}, Case{70000, false}}) {
        SCOPED_TRACE(c.length);
        std::unique_ptr<Network> net = connection();
        sim->clearJournal();
        const std::string passcode(c.length, '7');
        drelTransfer::TRResetWorm reset;
        reset.vPasscode = passcode.c_str();
        // Starts as none, so the notSent seen in the refused cases must have been written by the
        // call.
        drelTransfer::ExchangeFailure failure = drelTransfer::ExchangeFailure::none;
        EXPECT_EQ(drelTransfer::tryRequest(&reset, net.get(), &failure), c.sent);
        if (c.sent) {
            std::vector<simtest::Json> resets = sim->journal("KSRW");
            // Stops the test if the count is wrong, because the next line indexes the first entry.
            ASSERT_EQ(resets.size(), 1u);
            EXPECT_EQ(resets[0]["fields"]["vPasscode"].str(), passcode);
        } else {
            // Tells a request refused on the client's side from one lost on the network.
            EXPECT_EQ(failure, drelTransfer::ExchangeFailure::notSent);
            EXPECT_FALSE(net->request(&reset, true, true));
            EXPECT_FALSE(net->connected);
            EXPECT_EQ(join(sim->codes()), "");
        }
    }
}

TEST_F(WireSequence, LoginCarriesTheSettingsAndItsReplyFillsTheClientState) {
    Common* common = Common::instance();
    // Each value is set to something other than what the login reply will carry (false against
    // true, depth 2 against -3), so a field the reply fails to fill shows up below.
    common->encryptFileImageTransfer = false;
    common->organizationFolderCreationProhibition = false;
    common->organizationFolderCreationProhibitionDepth = 2;
    common->isAdministrator = false;
    common->runningMode = 0;
    sim->set(R"({"login": {"encrypt_file_image_transfer": true,
                           "organization_folder_creation_prohibition": true,
                           "organization_folder_creation_prohibition_depth": -3,
                           "is_administrator": true, "running_mode": 7}})");

    std::unique_ptr<Network> net = connection();
    TRIsFreezeFolder msg;
    msg.vPath = "/";
    ASSERT_TRUE(drelTransfer::tryRequest(&msg, net.get()));
    EXPECT_TRUE(net->logined);

    std::vector<simtest::Json> logins = sim->journal("L100");
    ASSERT_EQ(logins.size(), 1u);
    const simtest::Json& l100 = logins[0];
    EXPECT_TRUE(l100["encrypted"].truth());
    EXPECT_FALSE(l100.has("error"));
    EXPECT_FALSE(l100["short"].truth());
    const simtest::Json& f = l100["fields"];
    EXPECT_EQ(f["vId"].str(), kUser);
    EXPECT_EQ(f["vPwd"].str(), "");
    EXPECT_EQ(f["vCorprationId"].str(), kCorporation);
    EXPECT_EQ(f["vFolderId"].str(), kFolder);
    EXPECT_EQ(f["vClientVersion"].str(), kClientVersion);
    EXPECT_EQ(f["vPcId"].str(), olvo::uuid::pcID());
    EXPECT_EQ(f["vPcId"].str().size(), 16u);
    // The journal shows the password because SetUp turned journal_secrets on.
    EXPECT_EQ(f["vPlainPwd"].str(), kPassword);
    EXPECT_EQ(f["vLoginToken"].str(), "");

    // The key exchange sent a PEM public key in plain text.
    std::vector<simtest::Json> keys = sim->journal("GSK1");
    ASSERT_EQ(keys.size(), 1u);
    // The key exchange cannot be encrypted: it is what gives both sides their shared key. The
    // login that follows is encrypted with it.
    EXPECT_FALSE(keys[0]["encrypted"].truth());
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the text begins with this header.
    EXPECT_EQ(keys[0]["fields"]["vPublicKey"].str().rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    EXPECT_EQ(net->securityKey.getLength(), 16u);

    EXPECT_TRUE(common->encryptFileImageTransfer);
    EXPECT_TRUE(common->organizationFolderCreationProhibition);
    EXPECT_EQ(common->organizationFolderCreationProhibitionDepth, -3);
    // The depth is checked as a negative number, so the reply's 16-bit field must keep its sign.
    EXPECT_TRUE(common->isAdministrator);
    // The running mode belongs to the first login of a mount, not to this one.
    EXPECT_EQ(common->runningMode, 0);

    // The client state is one object shared by the whole program; later tests would otherwise
    // start with this login's settings.
    common->encryptFileImageTransfer = false;
    common->organizationFolderCreationProhibition = false;
    common->organizationFolderCreationProhibitionDepth = 2;
    common->isAdministrator = false;
}

struct IdentityCase {
    const char* name;
    bool refuse;
};

TEST_F(WireSequence, IdentityReportAfterAResetCarriesTheMachineAndMayBeRefused) {
    // Has to match the text that the client logs word for word, since it is searched for in the
    // log below.
    const char* kReportError =
        "Can't report a client identity(MAC and machine name) while reconnect with the server";
    const std::vector<IdentityCase> cases = {{"accepted report", false}, {"refused report", true}};
    Common* common = Common::instance();

    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = connection();
        TRIsFreezeFolder first;
        first.vPath = "/";
        ASSERT_TRUE(drelTransfer::tryRequest(&first, net.get()));
        net->setIdleMode();
        // The reset marks the identity report as due; the next request that logs in sends it after
        // L100 and before its own message.
        EXPECT_TRUE(net->requiredUpdateClientIdentity);
        // Removes the frames of the first login, so the sequence below belongs to the second one.
        sim->clearJournal();
        if (c.refuse)
            sim->fault("RCID", "refuse", 1, R"({"text": "identity refused"})");
        // The log keeps growing from case to case. Remembering its length keeps a message from an
        // earlier case out of this one's check.
        size_t logBefore = logText().size();

        TRIsFreezeFolder msg;
        msg.vPath = "/";
        // Holds in both cases: a refused report is logged but does not stop the message that was
        // waiting behind it.
        ASSERT_TRUE(drelTransfer::tryRequest(&msg, net.get()));
        EXPECT_TRUE(msg.vResult.getBool());
        EXPECT_EQ(join(sim->codes()), "GSK1 L100 RCID KIFF");
        // The mark is cleared after a refusal too, so the report is not due again until another
        // reset.
        EXPECT_FALSE(net->requiredUpdateClientIdentity);

        std::vector<simtest::Json> reports = sim->journal("RCID");
        ASSERT_EQ(reports.size(), 1u);
        // The address may be null when the client state has none. A std::string must not be built
        // from a null pointer, hence the choice on the next line.
        const char* mac = common->macAddress.get();
        EXPECT_EQ(reports[0]["fields"]["vMacAddress"].str(), mac != nullptr ? mac : "");
        EXPECT_EQ(reports[0]["fields"]["vMachineName"].str(), "");
        EXPECT_EQ(reports[0]["result"].truth(), !c.refuse);

        std::string logged = logText().substr(logBefore);
        // Compares two conditions, so the error must be present after a refusal and absent after
        // an accepted report. The logged text is printed if they differ.
        EXPECT_EQ(logged.find(kReportError) != std::string::npos, c.refuse) << logged;
        // Nothing secret reaches the log.
        EXPECT_EQ(logText().find(kPassword), std::string::npos);
        EXPECT_EQ(logText().find(net->securityKey.get()), std::string::npos);
    }
}

// The two mode switches of the client state and the codes they lead to, up to the refusal that
// ends the login.
struct FlavourCase {
    const char* name;
    bool wispMode;
    bool wispCloudMode;
    const char* codes;
};

TEST_F(WireSequence, TheClientStateChoosesTheLoginFlavour) {
    // The simulated appliance offers none of the other flavours: the login
    // is refused and the message stays unsent.
    const std::vector<FlavourCase> cases = {
        {"digest login", true, false, "GSK1 V100"},
        {"cloud login asks for the appliance's key first", false, true, "GSK1 KEY0"},
        {"cloud login wins over the digest login", true, true, "GSK1 KEY0"},
    };
    Common* common = Common::instance();
    for (const FlavourCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearJournal();
        std::unique_ptr<Network> net = connection("password");
        // Each case here fails its login, and a failed setup is followed by a pause; 10 ms keeps
        // that short.
        NetworkTimings t = testTimings();
        t.failedSetupPauseMs = 10;
        net->setTimings(t);
        // Set after the connection was built, so the flavour is chosen when the request logs in,
        // not in the constructor.
        common->wispMode = c.wispMode;
        common->wispCloudMode = c.wispCloudMode;
        TRIsFreezeFolder msg;
        msg.vPath = "/";
        bool sent = net->request(&msg, true, true);
        // Put back before the checks, so that a failing one cannot leave the shared client state
        // in a mode that changes the next test's login.
        common->wispMode = false;
        common->wispCloudMode = false;
        EXPECT_FALSE(sent);
        EXPECT_FALSE(net->logined);
        // KIFF is missing from each expected sequence: the message waits for a login that never
        // succeeds.
        EXPECT_EQ(join(sim->codes()), c.codes);
        std::vector<simtest::Json> v100 = sim->journal("V100");
        // The cloud cases stop at KEY0 and never send V100, so these checks apply to the digest
        // case.
        if (!v100.empty()) {
            EXPECT_TRUE(v100[0]["encrypted"].truth());
            EXPECT_EQ(v100[0]["fields"]["vId"].str(), kUser);
            // MD5 of "password" in upper-case hexadecimal.
            EXPECT_EQ(v100[0]["fields"]["vPwd"].str(), "5F4DCC3B5AA765D61D8327DEB882CF99");
            EXPECT_EQ(v100[0]["fields"]["vClientVersion"].str(), kClientVersion);
        }
    }
}

} // namespace
} // namespace nettest
