// Stands in for the crash reporting program qxeventreport.exe beside a
// crashing test program: writes its whole command line, as the system
// handed it over, to $QV_REPORT_RECORD\command_line and copies the files
// of the directory named by its directory="..." item into
// $QV_REPORT_RECORD\files. The record appears whole (renamed into place),
// so a test can wait for it.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    char record[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("QV_REPORT_RECORD", record, sizeof record);
    if (length == 0 || length >= sizeof record) return 1;
    const std::string part = std::string(record) + ".part";
    if (!CreateDirectoryA(part.c_str(), nullptr) || !CreateDirectoryA((part + "\\files").c_str(), nullptr)) return 1;

    const std::string line = GetCommandLineA();
    if (FILE* out = std::fopen((part + "\\command_line").c_str(), "wb")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
    const std::string key = "directory=\"";
    const size_t start = line.find(key);
    if (start != std::string::npos) {
        const size_t begin = start + key.size();
        const std::string directory = line.substr(begin, line.find('"', begin) - begin);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                CopyFileA((directory + "\\" + found.cFileName).c_str(),
                          (part + "\\files\\" + found.cFileName).c_str(), FALSE);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    return MoveFileA(part.c_str(), record) ? 0 : 1;
}
