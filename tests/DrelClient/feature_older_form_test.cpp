// The earlier edition's drive variants through the façade: the older form
// of the lock query, and the mount information that only a catalogue with
// SMIF sends.
#include "Catalogue.h"
#include "Edition.h"
#include "feature_fixture.h"

namespace featuretest {
namespace {

namespace catalogue = drelTransfer::catalogue;

class OlderForm : public FeatureTest {
protected:
    void SetUp() override {
        edition = kBareEdition;
        edition.lockAnswerForm = LockAnswerForm::older;
        edition.messageGroups = catalogue::allGroups & ~(catalogue::worm | catalogue::xattr);
        installEdition(&edition);
        start(true);
    }
    void TearDown() override {
        installEdition(&kBareEdition);
        FeatureTest::TearDown();
    }
    Edition edition;
};

// A file without a lock: three keys, asked every time.
TEST_F(OlderForm, IsLockedOfAFileWithoutALockHasThreeKeys) {
    Bridge* b = Bridge::getInstance();
    ASSERT_EQ(text(b->SetAccessFile(u(local("/docs/b.txt")))), R"({"result":true,"processed":true})");
    sim->clearJournal();
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/b.txt")))), R"({"result":true,"locked":false,"access_file":true})");
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))), R"({"result":true,"locked":false,"access_file":false})");
    EXPECT_EQ(codes(), (std::vector<std::string>{"G101", "G101"}));
}

// A lock that G101 reports: unlockable exactly when the owner text is the
// session's user id, whole and case-sensitive; then cached, and the cached
// answer is unlockable only by a known local path.
TEST_F(OlderForm, IsLockedComparesTheOwnerAsAWholeTextAndTheCacheByLocalPath) {
    Bridge* b = Bridge::getInstance();
    struct Row {
        const char* file;
        const char* owner;
        bool unlockable;
    };
    const Row rows[] = {
        {"/docs/a.txt", kHost, true},
        {"/docs/b.txt", "Feature-host", false},
        {"/docs/c.txt", kOwner, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.owner);
        sim->writeFile(std::string(r.file).substr(1), "x");
        sim->command("lock", std::string(R"J("path": ")J") + r.file + R"J(", "owner": ")J" + r.owner + "\"");
        sim->clearJournal();
        const std::string flag = r.unlockable ? "true" : "false";
        EXPECT_EQ(text(b->IsLocked(u(local(r.file)))),
                  std::string(R"({"result":true,"locked":true,"type":"general","unlockable":)") + flag +
                      R"(,"owner":")" + r.owner + R"(","local_path":""})");
        EXPECT_EQ(codes(), std::vector<std::string>{"G101"});
        sim->clearJournal();
        EXPECT_EQ(text(b->IsLocked(u(local(r.file)))),
                  std::string(R"({"result":true,"locked":true,"access_file":false,"type":"general",)") +
                      R"("unlockable":false,"local_path":"","owner":")" + r.owner + R"("})");
        EXPECT_TRUE(codes().empty());
    }
}

// A lock this client took is cached with the caller's path: unlockable.
TEST_F(OlderForm, IsLockedOfOwnLockFromTheCache) {
    Bridge* b = Bridge::getInstance();
    ASSERT_NE(text(b->Lock(u("/docs/a.txt"))).find(R"("locked":true)"), std::string::npos);
    sim->clearJournal();
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))),
              std::string(R"({"result":true,"locked":true,"access_file":false,"type":"general","unlockable":true,)") +
                  R"("local_path":")" + local("/docs/a.txt") + R"(","owner":")" + kOwner + R"("})");
    EXPECT_TRUE(codes().empty());
}

// SMIF carries the drive letter, the drive's path and the override of the
// manual lock mode; a program without SMIF in its catalogue sends nothing.
TEST_F(OlderForm, MountInformationOnlyWhereTheCatalogueHasIt) {
    drive()->setMountInfo();
    Json smif = only("SMIF");
    EXPECT_EQ(smif["vClientMountedLetter"].str(), "A");
    EXPECT_EQ(smif["vServerPath"].str(), "/");
    EXPECT_EQ(smif["vOverrideManualLockMode"].truth(), !drive()->manualLockMode);

    sim->clearJournal();
    edition.messageGroups = catalogue::allGroups & ~catalogue::mountInfo;
    installEdition(&edition);
    drive()->setMountInfo();
    EXPECT_TRUE(codes().empty());
}

} // namespace
} // namespace featuretest
