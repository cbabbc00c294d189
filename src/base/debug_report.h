#pragma once
// One crash report: a dump of the crashed process in a fresh report
// directory under the temporary folder, a copy of it in an event report
// directory handed to the crash reporting program "qxeventreport" beside
// the executable, and the report directory removed again.
//
// Built on the crashed thread (see platform/crash_trap.h): every text lives
// in a fixed buffer, nothing here touches the heap, stdio or a lock, and
// every failure is silent. Directory names are cut to fit 260 characters.

#include <cstddef>

#include "platform/bounded_text.h"

struct CrashContext;

// Where a report goes, found while the program was still sound.
struct CrashReportPlaces {
    const char* temporaryFolder;      // ends with the separator
    const char* executableDirectory;  // "" when unknown (then nothing is launched)
};

class DebugReport {
public:
    static constexpr size_t kPathCapacity = 260;
    static constexpr size_t kTextCapacity = 128;
    static constexpr int kMaxFiles = 4;
    // The reporting program's items: application, username, useremail,
    // lang, directory, versioninfo, the files, --silent.
    static constexpr int kMaxItems = 7 + kMaxFiles;
    static constexpr char kReportingProgram[] = "qxeventreport";

    // Copies the texts; an empty user name or e-mail becomes the fixed report
    // address. Computes the report directory (application name, process
    // identifier, local time), creates it, and computes the dump file path.
    DebugReport(const char* applicationName, const char* language, const char* userName, const char* userEmail,
                const char* versionText, const CrashReportPlaces& places);
    // Cleanup.
    ~DebugReport();
    DebugReport(const DebugReport&) = delete;
    DebugReport& operator=(const DebugReport&) = delete;

    // With a crash: writes its dump into the report directory, lists it as
    // "<application>.dmp" with the description "dump" and launches; when
    // the dump cannot be written, or there is no crash (null), or the
    // launch fails: Cleanup.
    void Generate(const CrashContext* crash);
    // Copies the listed files into the event report directory and starts
    // the reporting program on them (not waited for), then Cleanup. False,
    // with nothing of the event report directory left, when the program is
    // missing, the copy fails or the program does not start.
    bool Launch();
    // Deletes the listed files and the report directory; forgets both.
    void Cleanup();

    // Lists a file of the report directory, with its description.
    void AddFile(const char* name, const char* description);

    const char* ReportDirectory() const { return m_reportDirectory.Text(); }
    const char* DumpFilePath() const { return m_dumpFilePath.Text(); }
    const char* UserName() const { return m_userName.Text(); }
    const char* UserEmail() const { return m_userEmail.Text(); }

private:
    using Path = CBoundedText<kPathCapacity>;
    using Text = CBoundedText<kTextCapacity>;
    // "key=\"value\"", the form the reporting program reads.
    using Item = CBoundedText<kPathCapacity + kTextCapacity + 16>;

    bool CopyFilesTo(const Path& directory);
    void RemoveCopies(const Path& directory);
    void BuildItems();
    void AddItem(const char* key, const char* value, bool escapeQuotes);

    Text m_applicationName;
    Text m_language;
    Text m_userName;
    Text m_userEmail;
    Text m_versionText;
    bool m_silent = true;
    const CrashReportPlaces m_places;
    Text m_nameSuffix;  // "<application>_dbgrpt-<pid>-<time>"
    Path m_reportDirectory;
    Path m_eventReportDirectory;
    Text m_fileNames[kMaxFiles];
    Text m_fileDescriptions[kMaxFiles];
    int m_fileCount = 0;
    Path m_dumpFilePath;
    Item m_items[kMaxItems];
    int m_itemCount = 0;
};
