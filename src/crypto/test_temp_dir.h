/*
 * Test fixture that gives each test a fresh directory under the system temporary path: SetUp
 * creates it and fails the test when it cannot, and TearDown removes it with everything inside.
 * Path, ReadBytes and WriteBytes address files in it as whole binary strings.
 */
#pragma once
// Tests only: a fresh temporary directory per test, removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so afterwards the pattern holds the
        // directory's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_crypto_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::filesystem::path m_dir;
};
