/*
 * The program entry: runs VigiluxMain through GuardedMain and returns its exit code.
 */
#include "app/vigilux_main.h"
#include "base/guarded_main.h"

int main(int argc, char** argv) {
    return GuardedMain(VigiluxMain, argc, argv);
}
