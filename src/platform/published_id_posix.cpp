#include "platform/published_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/durable_file.h"
#include "platform/system_dirs.h"

namespace {

// An identifier file is a number and a line feed.
constexpr size_t kMaxIdFile = 32;

std::string IdPath(const std::string& name) {
    return RuntimeDirectory() + "/" + name;
}

// Reads a small file only when it is a regular file (not a link) of this
// user, not writable by group or others.
bool ReadOwnedFile(const std::string& path, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info{};
    bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                   (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(info.st_size) <= kMaxIdFile;
    std::string text(kMaxIdFile, '\0');
    ssize_t got = trusted ? ::read(fd, text.data(), kMaxIdFile) : -1;
    ::close(fd);
    if (got < 0) return false;
    text.resize(static_cast<size_t>(got));
    content = text;
    return true;
}

}  // namespace

CPublishedId::~CPublishedId() {
    Withdraw();
}

bool CPublishedId::Publish(const std::string& name, uint32_t pid) {
    Withdraw();
    // A fresh temporary (never an existing name, never through a link)
    // renamed over the file, so a reader never sees half a number.
    const std::string content = std::to_string(pid) + "\n";
    if (WriteFileDurably(IdPath(name), content.data(), content.size(), FileSharing::Private, nullptr) !=
        DurableWriteStep::Done)
        return false;
    m_name = name;
    return true;
}

void CPublishedId::Withdraw() {
    if (m_name.empty()) return;
    std::error_code error;
    std::filesystem::remove(IdPath(m_name), error);
    m_name.clear();
}

bool ReadPublishedId(const std::string& name, uint32_t& pid) {
    std::string content;
    if (!ReadOwnedFile(IdPath(name), content)) return false;
    size_t i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
    unsigned long long value = 0;
    const size_t start = i;
    for (; i < content.size() && content[i] >= '0' && content[i] <= '9' && value <= 0x7FFFFFFFull; ++i)
        value = value * 10 + static_cast<unsigned>(content[i] - '0');
    if (i == start || value == 0 || value > 0x7FFFFFFFull) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}
