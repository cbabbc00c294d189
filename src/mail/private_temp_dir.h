#pragma once
// A directory of its own in the temporary folder, for files that must not
// sit under a predictable name in a folder every user can write (the
// compressed mail attachments): a unique name, created exclusively, open to
// its owner only, and removed with everything in it when the holder goes.

#include <string>

class CPrivateTempDir {
public:
    // Logs and stays invalid when no directory can be made.
    CPrivateTempDir();
    ~CPrivateTempDir();
    CPrivateTempDir(const CPrivateTempDir&) = delete;
    CPrivateTempDir& operator=(const CPrivateTempDir&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    // The directory; "" when invalid.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
