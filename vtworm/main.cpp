#include "Dispatch.h"
#include "Edition.h"

int main(int argc, char** argv) {
    installEdition(&kWormEdition);
    return startUp(argc, argv);
}
