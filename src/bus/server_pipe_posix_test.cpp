#include "bus/server_pipe.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bus/bus_test_support.h"

namespace {

using bus_test::WaitUntil;

// The socket's file modes: the owner's alone, or the socket group's too.
class ServerPipeModeTest : public bus_test::RuntimeDirTest {};

TEST_F(ServerPipeModeTest, TheEndpointIsTheOwnersOrTheSocketGroups) {
    struct stat info{};
    // The endpoint exists from its bind on and gets its mode just after.
    auto settled = [&](mode_t mode) {
        return WaitUntil([&] { return stat(Endpoint().c_str(), &info) == 0 && (info.st_mode & 0777) == mode; });
    };
    {
        CServerPipe server;
        ASSERT_EQ(server.Start(2), CThread::kStarted);
        settled(0600);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    // Any group this user is in will do.
    const group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    SetEnvironment("QUORIX_SOCKET_GROUP", own->gr_name);
    std::filesystem::remove_all(m_runtime.Join("quorix"));
    CServerPipe server;
    server.Start(2);
    settled(0660);
    UnsetEnvironment("QUORIX_SOCKET_GROUP");
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, getegid());
    ASSERT_EQ(stat(m_runtime.Join("quorix/quorixvigilux").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
}

}  // namespace
