// qv_qxas_write PATH: writes standard input, as it is, into the .qxas
// container PATH (the program's own key). Ends with 0, or 1 when the file
// cannot be written, 2 for a bad command line.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "crypto/qxas_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_qxas_write PATH < TEXT\n");
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return WriteQxasFile(argv[1], text) ? 0 : 1;
}
