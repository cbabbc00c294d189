// The .qxas container: any bytes offered as an enciphered configuration are
// deciphered (or refused) without reading past them, then parsed as XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "crypto/qxas_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the key length: the program's files or the
    // command-line encoder's.
    const size_t keyLength = (data[0] & 1) ? kQxasKeyLengthProgram : kQxasKeyLengthEncoder;
    const std::string container(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string plain;
    if (DecodeQxas(container, keyLength, plain)) {
        tinyxml2::XMLDocument document;
        document.Parse(plain.data(), plain.size());
    }
    return 0;
}
