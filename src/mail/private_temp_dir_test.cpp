/*
 * Tests CPrivateTempDir with TMPDIR pointed at a fresh folder. Two live objects get different
 * owner-only directories inside it, and both are removed with their content when they go out of
 * scope. A folder that does not exist leaves the object invalid with an empty path.
 */
#include "mail/private_temp_dir.h"

#include "platform/system_dirs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDirTest, OwnerOnlyUniqueAndRemovedWithItsContent)
{
    CTempDir folder;
    // The parent-folder and emptiness checks below rely on TMPDIR steering the temporary folder
    // here.
    SetEnvironment("TMPDIR", folder.Path());
    std::string first;
    {
        CPrivateTempDir a;
        CPrivateTempDir b;
        ASSERT_TRUE(a.IsValid());
        ASSERT_TRUE(b.IsValid());
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(fs::path(a.Path()).parent_path(), fs::path(folder.Path()));
        EXPECT_EQ(fs::status(a.Path()).permissions(), fs::perms::owner_all);
        first = a.Path();
        // Nested content shows that removal is recursive.
        fs::create_directory(fs::path(first) / "sub");
        std::ofstream(fs::path(first) / "sub" / "Ethernet_SN1.log.bz2") << "data";
    }
    EXPECT_FALSE(fs::exists(first));
    // Empty means b's directory was removed as well.
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(PrivateTempDirTest, InvalidWhenTheFolderCannotBeUsed)
{
    CTempDir folder;
    const std::string missing = folder.Join("not-there");
    // With no parent folder, create_directory fails on every one of the 16 tries.
    SetEnvironment("TMPDIR", missing);
    CPrivateTempDir dir;
    EXPECT_FALSE(dir.IsValid());
    EXPECT_EQ(dir.Path(), "");
}

}  // namespace
