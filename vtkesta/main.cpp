/*
 * Installs the Kesta edition before startUp, whose dispatcher reads edition().
 */
#include "Dispatch.h"
#include "KestaEdition.h"

int main(int argc, char** argv) {
    installEdition(&kKestaEdition);
    return startUp(argc, argv);
}
