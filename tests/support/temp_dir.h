#pragma once
// A fresh temporary directory that removes itself (with its content) when
// the object goes away. Each test case makes its own.

#include <string>

class CTempDir {
public:
    // Created under $TMPDIR (or /tmp) as "<prefix>-XXXXXX".
    explicit CTempDir(const std::string& prefix = "qv-test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() joined with a relative name.
    std::string Join(const std::string& name) const;
    // Writes a file below the directory (parents created); returns its path.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    // The content of a file below the directory ("" when missing).
    std::string ReadFile(const std::string& name) const;

private:
    std::string m_path;
};
