#pragma once
// The ".qxas" container of the enciphered configuration files:
//
//   0x01 "qas" "QXMC" <payload> "QXMC"
//
// where the payload is CBlowFish::EncryptBuffer's output (4-byte plain
// length, then the padded enciphered bytes). Readers also take the older
// container without the two markers (0x01 "qas" <payload to the end>).
// The key is the first 8 characters of the program's key text for files the
// program writes itself, the first 4 for files of the command-line encoder.

#include <cstddef>
#include <string>

// Key lengths of the two kinds of file.
constexpr size_t kQxasKeyLengthProgram = 8;
constexpr size_t kQxasKeyLengthEncoder = 4;

// Writes the text enciphered with key length 8; atomically (the old file stays
// whole until the new one is complete), mode 0660. False for an empty text or
// a failed write.
bool WriteQxasFile(const std::string& path, const std::string& text);
// The same with key length 4 (the command-line encoder).
bool EncodeToQxas(const std::string& path, const std::string& bytes);
// The plain text of a file in either container and with either key length:
// a decode counts only when it gives an XML document with a root element.
// False with an empty text otherwise.
bool ReadQxasFile(const std::string& path, std::string& text);
// The same; on failure problem says why, as words that follow the file's
// name: "cannot be read: <cause>", "is not a valid XML document: <fault> at
// line N" (a container that deciphers to a broken document), or "is not an
// enciphered configuration (.qxas)".
bool ReadQxasFile(const std::string& path, std::string& text, std::string& problem);

// The plain text of a container read into memory, for tools that show or
// check it: the decode under either key length that gives an XML document
// with a root element, else one whose text at least starts as XML does (a
// document broken by hand, whose faults the caller can then point at).
// False when neither key gives such a text.
bool DecodeQxasText(const std::string& container, std::string& text);

// The container for the text under the given key length (empty for an
// empty text).
std::string EncodeQxas(const std::string& text, size_t keyLength);
// Decodes a whole container under the given key length. False, without
// reading outside the buffer, for anything malformed: wrong magic, a missing
// end marker, a payload without enciphered bytes, or a plain length larger
// than the enciphered bytes.
bool DecodeQxas(const std::string& container, size_t keyLength, std::string& plain);
