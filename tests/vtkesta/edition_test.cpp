// The earlier edition's descriptor: the messages it may send.
#include <gtest/gtest.h>

#include "Catalogue.h"
#include "KestaEdition.h"

namespace {

namespace catalogue = drelTransfer::catalogue;

// Checks both directions, since a message wrongly present matters as much as one that is absent.
TEST(KestaEdition, CatalogueAddsTheMountInformationAndLacksTheWormAndAttributeMessages) {
    // The catalogue's answers depend on the installed edition, so this comes before the first
    // lookup.
    installEdition(&kKestaEdition);
    struct Row {
        const char* code;
        bool present;
    };
    const Row rows[] = {
        {"SMIF", true},  {"KSMM", true},  {"KSSM", true},  {"PTSW", true},  {"KFF1", true},
        {"KAFF", true},  {"L100", true},  {"GSK1", true},  {"R101", true},  {"W101", true},
        {"KSNW", false}, {"KSRW", false}, {"SXAT", false}, {"GXAT", false}, {"LXAT", false},
        {"RXAT", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.present, catalogue::isPresent(r.code)) << r.code;
    // Reached even after mismatches, because EXPECT_EQ doesn't leave the test.
    installEdition(&kBareEdition);
}

} // namespace
