#include "app/vigilux_main.h"

int main(int argc, char** argv) {
    return VigiluxMain(argc, argv);
}
