/*
 * Hands the command line to RunPick and exits with its result.
 */
#include "Startup.h"

int main(int argc, char** argv) {
    return RunPick(argc, argv);
}
