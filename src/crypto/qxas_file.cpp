/*
 * Builds and parses .qxas containers around CBlowFish::EncryptBuffer payloads, keyed with a prefix
 * of a built-in key text. The prefix length separates program-written files from encoder files.
 * Writers use one fixed key length; readers try the program length first, then the encoder length.
 * A decode is accepted only when it parses as XML with a root element, because a wrong key still
 * yields bytes of the right length. DecodeQxasText and the three-argument ReadQxasFile fall back
 * to text that starts like markup, to show or report a hand-broken document.
 */
#include "crypto/qxas_file.h"

#include <cstdint>
#include <cstring>

#include <tinyxml2.h>

#include "base/files.h"
#include "base/xml_problem.h"
#include "crypto/blow_fish.h"

namespace {

// Only its first 8 (or 4) characters take part in the cipher.
constexpr char kKeyText[] = "Rw7!kz%Q2m#Vx9$Lp4^Ty8&Nb3*Hd6";
// Ensures the longest key prefix lies within the key text.
static_assert(sizeof(kKeyText) - 1 >= kQxasKeyLengthProgram);

constexpr char kMagic[] = "\x01qas";
constexpr char kMarker[] = "QXMC";
// Only this many bytes of the magic and of the marker are compared or written, so their
// terminating null never enters a file.
constexpr size_t kTagSize = 4;
constexpr size_t kLengthSize = 4;
constexpr FileSharing kConfigFileSharing = FileSharing::OwnerAndGroup;

// The key is the first keyLength bytes of kKeyText.
void KeyCipher(CBlowFish& cipher, size_t keyLength) {
    cipher.SetKey(reinterpret_cast<const unsigned char*>(kKeyText), keyLength);
}

// The size check runs first, so memcmp never reads past the end of a short container.
bool HasTag(const std::string& bytes, size_t offset, const char* tag) {
    return bytes.size() >= offset + kTagSize && std::memcmp(bytes.data() + offset, tag, kTagSize) == 0;
}

// A parse error and a document without any element both count as not XML.
bool IsXmlWithRoot(const std::string& text) {
    tinyxml2::XMLDocument document;
    return document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS && document.RootElement() != nullptr;
}

}  // namespace

std::string EncodeQxas(const std::string& text, size_t keyLength) {
    CBlowFish cipher;
    KeyCipher(cipher, keyLength);
    std::string payload;
    // An empty text gives an empty container, which both writers treat as failure.
    if (!cipher.EncryptBuffer(text, payload))
        return {};
    std::string container;
    container.reserve(payload.size() + 3 * kTagSize);
    container.append(kMagic, kTagSize).append(kMarker, kTagSize).append(payload).append(kMarker, kTagSize);
    return container;
}

bool DecodeQxas(const std::string& container, size_t keyLength, std::string& plain) {
    plain.clear();
    if (!HasTag(container, 0, kMagic))
        return false;
    size_t begin = kTagSize;
    size_t end = container.size();
    // A marker right after the magic selects the new form; otherwise the older form runs the
    // payload to the end of the buffer.
    if (HasTag(container, kTagSize, kMarker)) {
        // Both markers must be there and must not overlap.
        if (end < 3 * kTagSize || !HasTag(container, end - kTagSize, kMarker))
            return false;
        begin += kTagSize;
        end -= kTagSize;
    }
    // At least one byte must follow the length word. For example, magic, two markers and a lone
    // length word leave end minus begin at 4 and fail.
    if (end - begin <= kLengthSize)
        return false;
    const auto* payload = reinterpret_cast<const unsigned char*>(container.data()) + begin;
    const uint32_t length = static_cast<uint32_t>(payload[0]) | static_cast<uint32_t>(payload[1]) << 8 |
                            static_cast<uint32_t>(payload[2]) << 16 | static_cast<uint32_t>(payload[3]) << 24;
    // A trailing partial block cannot hold plain bytes of ours: a writer
    // always pads to whole blocks.
    const size_t enciphered = (end - begin - kLengthSize) / CBlowFish::kBlockSize * CBlowFish::kBlockSize;
    // The length must be nonzero and fit in the whole blocks. For example, 20 bytes after the
    // length word give 16 enciphered bytes, so a length of 17 is refused.
    if (length == 0 || length > enciphered)
        return false;
    std::string blocks(reinterpret_cast<const char*>(payload + kLengthSize), enciphered);
    CBlowFish cipher;
    KeyCipher(cipher, keyLength);
    cipher.DecipherBlocks(reinterpret_cast<unsigned char*>(blocks.data()), blocks.size());
    // Drops the zero padding; because length is at most enciphered, this only shrinks.
    blocks.resize(length);
    plain = std::move(blocks);
    return true;
}

bool WriteQxasFile(const std::string& path, const std::string& text) {
    const std::string container = EncodeQxas(text, kQxasKeyLengthProgram);
    // Every configuration file is written with owner-and-group sharing.
    return !container.empty() && FileWrite_NoCache(path, container, kConfigFileSharing);
}

bool EncodeToQxas(const std::string& path, const std::string& bytes) {
    const std::string container = EncodeQxas(bytes, kQxasKeyLengthEncoder);
    return !container.empty() && FileWrite_NoCache(path, container, kConfigFileSharing);
}

bool DecodeQxasText(const std::string& container, std::string& text) {
    std::string broken;
    // The program key is tried first, and a decode that is valid XML returns at once.
    for (size_t keyLength : {kQxasKeyLengthProgram, kQxasKeyLengthEncoder}) {
        if (!DecodeQxas(container, keyLength, text))
            continue;
        if (IsXmlWithRoot(text))
            return true;
        // The wrong key gives bytes that are not text at all.
        const size_t first = text.find_first_not_of(" \t\r\n");
        // Only the first markup-like decode is kept, so the program key's reading beats the
        // encoder's when both look like markup.
        if (broken.empty() && first != std::string::npos && text[first] == '<')
            broken = text;
    }
    // Reached only when neither decode was valid XML. text becomes the remembered broken decode,
    // or empty when none looked like markup, which returns false.
    text = broken;
    return !text.empty();
}

bool ReadQxasFile(const std::string& path, std::string& text) {
    text.clear();
    std::string container;
    if (!ReadWholeFile(path, container))
        return false;
    for (size_t keyLength : {kQxasKeyLengthProgram, kQxasKeyLengthEncoder}) {
        if (DecodeQxas(container, keyLength, text) && IsXmlWithRoot(text))
            return true;
    }
    // A decode that failed the XML check may have left bytes in text; clearing it keeps the
    // empty-on-failure rule.
    text.clear();
    return false;
}

bool ReadQxasFile(const std::string& path, std::string& text, std::string& problem) {
    // The file is read a second time only on failure, to tell an unreadable file from a bad
    // container.
    if (ReadQxasFile(path, text)) return true;
    std::string container;
    if (!ReadWholeFile(path, container)) {
        problem = "cannot be read: " + FileReadProblem(path);
        return false;
    }
    // The key that deciphers to something that starts like markup is the
    // right one; the document itself is broken.
    for (size_t keyLength : {kQxasKeyLengthProgram, kQxasKeyLengthEncoder}) {
        std::string plain;
        if (!DecodeQxas(container, keyLength, plain)) continue;
        const size_t start = plain.find_first_not_of(" \t\r\n");
        // The first key whose plain text starts with '<' after whitespace decides, and XmlProblem
        // names the fault in that text.
        if (start != std::string::npos && plain[start] == '<') {
            problem = "is not a valid XML document: " + XmlProblem(plain);
            return false;
        }
    }
    // Reached when the layout was wrong or neither key gave text starting with markup.
    problem = "is not an enciphered configuration (.qxas)";
    return false;
}
