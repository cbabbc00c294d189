/*
 * Builds one crash report without touching the heap. The constructor derives a name suffix from
 * the application name, process id and local time, creates the report directory under the
 * temporary folder and fixes the dump path. Generate writes the dump there, lists it through
 * AddFile and calls Launch. Launch copies every listed file into a second, event report directory,
 * starts the reporting program on that copy with key="value" items, and then calls Cleanup.
 * Cleanup deletes the listed files and the report directory, so the report directory never
 * outlives a Generate or Launch call.
 */
#include "base/debug_report.h"

#include "base/files.h"
#include "platform/crash_safe_calls.h"
#include "platform/crash_trap.h"

namespace {

// Where crash reports are received; stands for both the user name and the
// user e-mail the reporting program sends them under.
constexpr char kReportAddress[] = "crash-reports@example.com";
// Used for both the dump path and the listed dump name; the two must match, because CopyFilesTo
// and Cleanup find the dump by joining its listed name to the report directory.
constexpr char kDumpExtension[] = ".dmp";
constexpr char kDumpDescription[] = "dump";
// The event report directory is this prefix plus the same suffix as the report directory, so both
// sit side by side in the temporary folder.
constexpr char kEventReportPrefix[] = "QUORIX_EVENT_REPORT_";

template <size_t N>
void AppendPathPart(CBoundedText<N>& path, const char* name) {
    // A separator is added only between a non-empty path and a name: "dir" + "a" and "dir/" + "a"
    // both give "dir/a", while "" + "a" gives "a".
    if (!path.Empty() && path.Text()[path.Size() - 1] != kPathSeparator) path.AppendChar(kPathSeparator);
    path.Append(name);
}

}  // namespace

DebugReport::DebugReport(const char* applicationName, const char* language, const char* userName,
                         const char* userEmail, const char* versionText, const CrashReportPlaces& places)
    : m_applicationName(applicationName),
      m_language(language),
      m_userName(userName && *userName ? userName : kReportAddress),
      m_userEmail(userEmail && *userEmail ? userEmail : kReportAddress),
      m_versionText(versionText),
      m_places(places) {
    // "%s_dbgrpt-%lu-%s": application, process, local time "%Y-%m-%d_%H-%M-%S".
    const CrashLocalTime now = CrashSafeLocalTime();
    // The result has the form "<application>_dbgrpt-<pid>-YYYY-MM-DD_hh-mm-ss"; the widths 4 and 2
    // give fixed-width fields that match strftime's "%Y-%m-%d_%H-%M-%S".
    m_nameSuffix.Append(m_applicationName.Text()).Append("_dbgrpt-").AppendDecimal(CrashSafeProcessId()).Append("-");
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.year), 4).AppendChar('-');
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.month), 2).AppendChar('-');
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.day), 2).AppendChar('_');
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.hour), 2).AppendChar('-');
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.minute), 2).AppendChar('-');
    m_nameSuffix.AppendDecimal(static_cast<uint64_t>(now.second), 2);

    // temporaryFolder already ends with the separator, so a plain Append is enough; the result is
    // cut at 259 characters.
    m_reportDirectory.Append(m_places.temporaryFolder).Append(m_nameSuffix.Text());
    // A directory that is not ours (a link or someone else's, in a shared
    // folder) is never written into: no report then.
    if (!CrashSafeMakeDirs(m_reportDirectory.Text())) {
        // An empty report directory also leaves the dump path empty, so Generate skips writing and
        // Launch refuses to start.
        m_reportDirectory.Clear();
        return;
    }
    // The dump path is the report directory, a separator and "<application>.dmp".
    m_dumpFilePath.Append(m_reportDirectory.Text());
    AppendPathPart(m_dumpFilePath, m_applicationName.Text());
    m_dumpFilePath.Append(kDumpExtension);
}

DebugReport::~DebugReport() {
    // After a finished Generate or Launch, the file count is zero and the directory is empty, so
    // this second Cleanup deletes nothing.
    Cleanup();
}

void DebugReport::Generate(const CrashContext* crash) {
    // The null check comes before *crash is dereferenced, and an empty dump path means the
    // constructor could not create the directory.
    if (!crash || m_dumpFilePath.Empty() || !CrashDumpWrite(m_dumpFilePath.Text(), *crash)) {
        Cleanup();
        return;
    }
    // Only the bare file name is listed, because the file is looked up relative to the report
    // directory.
    Text name(m_applicationName.Text());
    name.Append(kDumpExtension);
    AddFile(name.Text(), kDumpDescription);
    if (!Launch()) Cleanup();
}

bool DebugReport::Launch() {
    Path program(m_places.executableDirectory);
    // executableDirectory is "" when unknown.
    if (program.Empty() || m_reportDirectory.Empty()) {
        Cleanup();
        return false;
    }
    AppendPathPart(program, kReportingProgram);
    program.Append(kProgramSuffix);
    if (!CrashSafeFileExists(program.Text())) {
        Cleanup();
        return false;
    }
    m_eventReportDirectory.Clear();
    // The event report directory is rebuilt from the same suffix, so its name is predictable from
    // the report directory's name.
    m_eventReportDirectory.Append(m_places.temporaryFolder).Append(kEventReportPrefix).Append(m_nameSuffix.Text());
    if (!CrashSafeMakeDirs(m_eventReportDirectory.Text())) {
        Cleanup();
        return false;
    }
    // A copy can fail partway, so RemoveCopies goes over every listed name and then drops the
    // directory.
    if (!CopyFilesTo(m_eventReportDirectory)) {
        RemoveCopies(m_eventReportDirectory);
        Cleanup();
        return false;
    }

    // The items are built only now, because the "directory" item carries the event report
    // directory set just above.
    BuildItems();
    // There are at most 6 fixed items, kMaxFiles file items and "--silent", which makes 6 + 4 + 1
    // = 11 = kMaxItems; the extra slot holds the nullptr terminator.
    const char* arguments[kMaxItems + 1];
    for (int i = 0; i < m_itemCount; ++i) arguments[i] = m_items[i].Text();
    arguments[m_itemCount] = nullptr;
    // The program is started and not waited for.
    const bool started = CrashSafeStartProgram(program.Text(), arguments);
    // Nobody would ever take a copy that no program was started for.
    if (!started) RemoveCopies(m_eventReportDirectory);
    // The reporting program works on the copy.
    Cleanup();
    return started;
}

void DebugReport::Cleanup() {
    // Each listed name is joined to the report directory and deleted; the names and descriptions
    // are cleared so that AddFile starts again from slot zero.
    for (int i = 0; i < m_fileCount; ++i) {
        Path file(m_reportDirectory.Text());
        AppendPathPart(file, m_fileNames[i].Text());
        CrashSafeDeleteFile(file.Text());
        m_fileNames[i].Clear();
        m_fileDescriptions[i].Clear();
    }
    m_fileCount = 0;
    // The emptiness check keeps a failed constructor from removing an empty path.
    if (!m_reportDirectory.Empty()) CrashSafeRemoveDirectory(m_reportDirectory.Text());
    m_reportDirectory.Clear();
    // The event report directory is only forgotten, never deleted here, because the started
    // program reads from it.
    m_eventReportDirectory.Clear();
}

void DebugReport::AddFile(const char* name, const char* description) {
    // Files beyond kMaxFiles are dropped silently, and duplicates are not detected.
    if (m_fileCount == kMaxFiles) return;
    m_fileNames[m_fileCount].Clear();
    m_fileNames[m_fileCount].Append(name);
    m_fileDescriptions[m_fileCount].Clear();
    m_fileDescriptions[m_fileCount].Append(description);
    ++m_fileCount;
}

bool DebugReport::CopyFilesTo(const Path& directory) {
    for (int i = 0; i < m_fileCount; ++i) {
        Path source(m_reportDirectory.Text());
        AppendPathPart(source, m_fileNames[i].Text());
        Path destination(directory.Text());
        AppendPathPart(destination, m_fileNames[i].Text());
        // The loop stops at the first failed copy; earlier copies stay until the caller's
        // RemoveCopies.
        if (!CrashSafeCopyFile(source.Text(), destination.Text())) return false;
    }
    return true;
}

void DebugReport::RemoveCopies(const Path& directory) {
    for (int i = 0; i < m_fileCount; ++i) {
        Path copy(directory.Text());
        AppendPathPart(copy, m_fileNames[i].Text());
        CrashSafeDeleteFile(copy.Text());
    }
    // Only the listed names are deleted before the directory is removed.
    CrashSafeRemoveDirectory(directory.Text());
}

void DebugReport::BuildItems() {
    m_itemCount = 0;
    // Quotes are escaped in the application, user name, e-mail and version items, but not in the
    // language, directory or file items.
    AddItem("application", m_applicationName.Text(), true);
    AddItem("username", m_userName.Text(), true);
    AddItem("useremail", m_userEmail.Text(), true);
    AddItem("lang", m_language.Text(), false);
    AddItem("directory", m_eventReportDirectory.Text(), false);
    AddItem("versioninfo", m_versionText.Text(), true);
    for (int i = 0; i < m_fileCount; ++i) {
        // Twice kTextCapacity holds a 127-character name, '|' and a 127-character description,
        // which is 255 characters plus the terminator.
        CBoundedText<2 * kTextCapacity> file(m_fileNames[i].Text());
        file.AppendChar('|').Append(m_fileDescriptions[i].Text());
        AddItem("file", file.Text(), false);
    }
    // m_silent starts true and nothing here changes it, so "--silent" is always the last item.
    if (m_silent) {
        m_items[m_itemCount].Clear();
        m_items[m_itemCount++].Append("--silent");
    }
}

// For example, key "username" and value an "x", with escaping, give username="an \"x\"".
void DebugReport::AddItem(const char* key, const char* value, bool escapeQuotes) {
    if (m_itemCount == kMaxItems) return;
    Item& item = m_items[m_itemCount++];
    item.Clear();
    item.Append(key).Append("=\"");
    for (const char* c = value; *c; ++c) {
        if (escapeQuotes && *c == '"') item.AppendChar('\\');
        item.AppendChar(*c);
    }
    item.AppendChar('"');
}
