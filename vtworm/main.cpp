/*
 * Installs the WORM edition, which must precede startUp's use of edition().
 */
#include "Dispatch.h"
#include "WormEdition.h"

int main(int argc, char** argv) {
    installEdition(&kWormEdition);
    return startUp(argc, argv);
}
