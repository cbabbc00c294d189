/*
 * Compresses one file into a bzip2 file through bzlib's stdio writer: open the input, derive the
 * output name, remove a stale file of that name, create the output exclusively, stream the input
 * through the writer in 1024-byte pieces, then close the writer and flush and close the stream.
 * Every failure goes through Fail, which logs, deletes the output once it has been created, and
 * empties outputPath. Before each such deletion the output stream is reset, so the file is closed
 * before it is removed.
 */
#include "mail/bz2_compress.h"

#include "base/log.h"

#include <bzlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// Block size 9 means 900k blocks, bzlib's largest. Verbosity 0 keeps bzlib silent. Work factor 30
// is bzlib's default point for switching to its fallback sort.
constexpr int kBlockSize100k = 9;
constexpr int kVerbosity = 0;
constexpr int kWorkFactor = 30;
constexpr size_t kReadPiece = 1024;

// Closing through the unique_ptr deleter means every early return closes both streams.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The name fills the format's single %s. removeOutput is passed true only after this call has
// created the output file, so a file it did not make is never deleted. Returning false lets
// callers write return Fail(...).
bool Fail(std::string& outputPath, const char* format, const std::string& name, bool removeOutput)
{
    LogError(format, name.c_str());
    if (removeOutput) {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing; the failure is logged by
        // the caller's message alone.
        std::filesystem::remove(outputPath, error);
    }
    outputPath.clear();
    return false;
}

}  // namespace

bool qxbz2_compress_file(const std::string& inputPath, std::string& outputPath)
{
    if (inputPath.empty()) {
        LogError("qxbz2_compress_file invalid input file name");
        outputPath.clear();
        return false;
    }
    FilePtr input(std::fopen(inputPath.c_str(), "rb"));
    if (input == nullptr)
        return Fail(outputPath, "qxbz2_compress_file '%s' not exist", inputPath, false);
    // For example, input "/x/a.log" with an empty output gives "/x/a.log.bz2", and an output of
    // "/y/out" gives "/y/out.bz2".
    if (outputPath.empty())
        outputPath = inputPath;
    outputPath += ".bz2";

    std::error_code error;
    // When the stale file cannot be removed, removeOutput is false, because the file there is not
    // one this call made.
    if (std::filesystem::exists(outputPath, error) && !std::filesystem::remove(outputPath, error))
        return Fail(outputPath, "qxbz2_compress_file can not remove output file '%s'", outputPath, false);
    // Created exclusively: a file that appears meanwhile is not written through.
    FilePtr output(std::fopen(outputPath.c_str(), "wbx"));
    if (output == nullptr)
        return Fail(outputPath, "qxbz2_compress_file can not create ouput file '%s'", outputPath, false);

    int bzError = BZ_OK;
    // The writer compresses into output's FILE; that stream must stay open until the writer is
    // closed.
    BZFILE* writer = BZ2_bzWriteOpen(&bzError, output.get(), kBlockSize100k, kVerbosity, kWorkFactor);
    if (bzError != BZ_OK) {
        // Abandon set to 1 throws away whatever is still buffered in the writer.
        BZ2_bzWriteClose64(&bzError, writer, 1, nullptr, nullptr, nullptr, nullptr);
        output.reset();
        return Fail(outputPath, "qxbz2_compress_file can not create ouput zip file '%s'", outputPath, true);
    }
    char buffer[kReadPiece];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, input.get());
        // A short read is either end of file or an error; ferror tells them apart.
        if (got < sizeof buffer && std::ferror(input.get())) {
            BZ2_bzWriteClose64(&bzError, writer, 1, nullptr, nullptr, nullptr, nullptr);
            output.reset();
            return Fail(outputPath, "qxbz2_compress_file can not read input file '%s'", outputPath, true);
        }
        if (got > 0) {
            // The cast cannot overflow because got is at most 1024.
            BZ2_bzWrite(&bzError, writer, buffer, static_cast<int>(got));
            if (bzError != BZ_OK) {
                BZ2_bzWriteClose64(&bzError, writer, 1, nullptr, nullptr, nullptr, nullptr);
                output.reset();
                return Fail(outputPath, "qxbz2_compress_file can not write output zip file '%s'", outputPath, true);
            }
        }
        // A short read without an error ends the loop. An empty input writes nothing and still
        // gets a valid empty stream on close. A 2048-byte input ends on a third read that returns
        // 0.
        if (got < sizeof buffer)
            break;
    }
    // Abandon set to 0 flushes the remaining compressed data and the stream trailer into output.
    BZ2_bzWriteClose64(&bzError, writer, 0, nullptr, nullptr, nullptr, nullptr);
    if (bzError != BZ_OK) {
        BZ2_bzWriteClose64(&bzError, writer, 1, nullptr, nullptr, nullptr, nullptr);
        output.reset();
        return Fail(outputPath, "qxbz2_compress_file can not close output zip file '%s'", outputPath, true);
    }
    input.reset();
    // Flushing pushes the stdio buffer to the file, so a write error such as a full disk shows up
    // here rather than being lost.
    if (std::fflush(output.get()) != 0) {
        output.reset();
        return Fail(outputPath, "qxbz2_compress_file invalid output file '%s'", outputPath, true);
    }
    // release hands the FILE to fclose so the deleter does not close it a second time.
    if (std::fclose(output.release()) != 0)
        return Fail(outputPath, "qxbz2_compress_file invalid output file '%s'", outputPath, true);
    return true;
}
