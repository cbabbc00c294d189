/*
 * Turns on crash reporting once per process and runs an entry function under it. EnableReporting
 * fills three fixed-capacity texts while the heap can still be used, because BuildReport runs on
 * the faulted thread and only reads them. It then prepares the crash-safe calls and installs the
 * trap with BuildReport as its callback. GuardedMain uses call_once so this happens once, and
 * keeps a CCrashTrapThread alive for as long as entry runs.
 */
#include "base/guarded_main.h"

#include <mutex>
#include <string>

#include "base/debug_report.h"
#include "base/files.h"
#include "base/version.h"
#include "platform/crash_safe_calls.h"
#include "platform/crash_trap.h"
#include "platform/process.h"

namespace {

constexpr char kApplicationName[] = "QuorixVigilux";
constexpr char kLanguage[] = "en";

// Found by GuardedMain while the program is sound; read on the crashed thread.
CBoundedText<DebugReport::kPathCapacity> g_temporaryFolder;
CBoundedText<DebugReport::kPathCapacity> g_executableDirectory;
CBoundedText<DebugReport::kTextCapacity> g_versionText;

// The crash callback: builds the report on the crashed thread.
void BuildReport(const CrashContext& crash) {
    const CrashReportPlaces places{g_temporaryFolder.Text(), g_executableDirectory.Text()};
    DebugReport report(kApplicationName, kLanguage, "", "", g_versionText.Text(), places);
    report.Generate(&crash);
}

void EnableReporting() {
    g_temporaryFolder.Append(TempDirectory().c_str());
    std::string directory, name;
    // With no separator in the executable path, the directory text stays empty.
    if (SplitPath(SelfExecutablePath(), directory, name)) g_executableDirectory.Append(directory.c_str());
    g_versionText.AppendDecimal(kVersionMajor).AppendChar('.').AppendDecimal(kVersionMinor).AppendChar('.');
    g_versionText.AppendDecimal(kVersionPatch);
    CrashSafeCallsPrepare();
    CrashTrapInstall(BuildReport, kCrashExitCode);
}

}  // namespace

int GuardedMain(int (*entry)(int, char**), int argc, char** argv) {
    static std::once_flag enabled;
    std::call_once(enabled, EnableReporting);
    CCrashTrapThread trap;
    return entry(argc, argv);
}
