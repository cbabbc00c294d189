#pragma once
// "config.qxas", the enciphered configuration document, for every loader and
// writer of the alarm server: read through a cache that is kept for as long
// as the file holds the same bytes (a thousand boards load one after the
// other from one big document), and written whole.
//
// Not thread-safe: the alarm server's lock guards it. Every file access holds
// the data-files mutex, which is taken inside the owner's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/file_stamp.h"

namespace tinyxml2 {
class XMLDocument;
}

class CConfigFile {
public:
    // The container reader takes only text that parses with a root element,
    // so a malformed document counts as unreadable.
    enum class Read { Ok, NoCfg, Unreadable };

    // written: called after every write of the file (the owner tells its
    // clients that the configuration changed).
    explicit CConfigFile(std::function<void()> written);
    ~CConfigFile();
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    // The Cfg directory that holds the file; empty: none.
    void SetDirectory(const std::string& cfgDirectory) { m_directory = cfgDirectory; }

    // The parsed document. It stays valid until the next read; callers that
    // change it work on a copy (DeepCopy) and write that. On failure,
    // problem (when given) names the file and the cause.
    Read ReadDocument(const tinyxml2::XMLDocument*& document, std::string& path, std::string* problem = nullptr);
    // The root's first element of that name, printed (found false when the
    // file has none), from the same cache: the board loads keep one short
    // text per board instead of the whole parsed document.
    Read ReadSection(const std::string& name, std::string& section, bool& found, std::string& path);
    // Enciphers and replaces the file; logs a failure.
    bool Write(const std::string& path, const tinyxml2::XMLDocument& document);
    // Lets go of what the cache holds once no read has used it for a while;
    // true when it let go of something.
    bool ReleaseIdle();

private:
    // Brings the cache up to the file: the parsed document (needDocument),
    // or either it or the sections.
    Read Refresh(bool needDocument, std::string& path, std::string* problem);

    const std::function<void()> m_written;
    std::string m_directory;
    std::string m_bytes;
    FileStamp m_stamp;
    bool m_stampSettled = false;
    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    std::unordered_map<std::string, std::string> m_sections;
    bool m_sectionsValid = false;
    uint64_t m_usedAt = 0;  // tick of the last read
};
