#include "platform/published_id.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system_dirs.h"

namespace {

std::string IdPath(const std::string& name) {
    return RuntimeDirectory() + "/" + name;
}

}  // namespace

CPublishedId::~CPublishedId() {
    Withdraw();
}

bool CPublishedId::Publish(const std::string& name, uint32_t pid) {
    // Written beside and renamed over, so a reader never sees half a number.
    const std::string path = IdPath(name);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << pid << '\n';
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return false;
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
    std::ifstream in(IdPath(name));
    long long value = 0;
    if (!(in >> value) || value <= 0 || value > 0x7FFFFFFFll) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}
