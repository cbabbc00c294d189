/*
 * Tests the byte buffer: exact growth, attached views, removal, copies with their bounds checks,
 * and sizes beyond 32 bits. Each log capture is set up just before the calls whose log lines are
 * checked.
 */
#include "base/buffer_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the text of each line handed to the capture's callback.
struct LogLines {
    std::vector<std::string> lines;
    CLogCapture capture{[this](int, const std::string& text) { lines.push_back(text); }};
};

// Uses Size bytes, not a terminator, so contents compare exactly.
std::string Text(const CBufferBase<unsigned char>& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

}  // namespace

TEST(BufferBaseTest, AppendGrowsExactly) {
    CBufferBase<unsigned char> buffer;
    EXPECT_TRUE(buffer.Append(reinterpret_cast<const unsigned char*>("abc"), -1));
    EXPECT_TRUE(buffer.AppendByte('d'));
    EXPECT_TRUE(buffer.Append(reinterpret_cast<const unsigned char*>("xyz"), 0));
    EXPECT_EQ(Text(buffer), "abcd");
    // abc by strlen plus one byte gives 4, exact growth keeps capacity 4, and the count 0 append
    // added nothing.
    EXPECT_EQ(buffer.Capacity(), 4u);
}

TEST(BufferBaseTest, AttachedViewNeverGrows) {
    unsigned char memory[4] = {'w', 'x', 'y', 'z'};
    CBufferBase<unsigned char> view(memory, 4);
    LogLines log;
    EXPECT_FALSE(view.Realloc(8));
    EXPECT_EQ(log.lines, std::vector<std::string>{"CBufferBase<T>::Realloc called with attached buffer"});
    EXPECT_EQ(view.Data(), memory);
    EXPECT_EQ(view.Size(), 4u);
    // 2 is within the capacity, so the view only shrinks its size.
    EXPECT_TRUE(view.Realloc(2));
    EXPECT_EQ(Text(view), "wx");
    // Offset 3 plus 2 is 5, past the view's capacity 4.
    EXPECT_FALSE(view.WriteAt(memory, 2, 3));

    // SetSize turns a too small view into an owned buffer.
    EXPECT_TRUE(view.SetSize(16));
    EXPECT_TRUE(view.Owns());
    EXPECT_NE(view.Data(), memory);
    EXPECT_EQ(memory[0], 'w');
}

TEST(BufferBaseTest, RemoveAt) {
    CBufferBase<unsigned char> buffer;
    buffer.Append(reinterpret_cast<const unsigned char*>("abcd"), 4);
    EXPECT_TRUE(buffer.RemoveAt(1));
    EXPECT_EQ(Text(buffer), "acd");
    EXPECT_EQ(buffer.Capacity(), 4u);
    LogLines log;
    // After the removal the size is 3, so index 3 is out of range.
    EXPECT_FALSE(buffer.RemoveAt(3));
    EXPECT_EQ(log.lines, std::vector<std::string>{"CBufferBase<T>::RemoveAt bad index"});
    EXPECT_EQ(Text(buffer), "acd");
}

TEST(BufferBaseTest, CopyFrom) {
    CBufferBase<unsigned char> source;
    source.Append(reinterpret_cast<const unsigned char*>("hello"), 5);
    CBufferBase<unsigned char> target;
    EXPECT_TRUE(target.CopyFrom(source, 1, 0, 0));
    EXPECT_EQ(Text(target), "ello");
    EXPECT_TRUE(target.CopyFrom(source, 5, 0, 0));  // offset at the end copies nothing
    EXPECT_EQ(Text(target), "ello");

    LogLines log;
    // Offset 6 is past the source size 5; the next call, offset 3 with count 3, ends at 6, also
    // past.
    EXPECT_FALSE(target.CopyFrom(source, 6, 0, 0));
    EXPECT_FALSE(target.CopyFrom(source, 3, 3, 0));
    EXPECT_FALSE(target.CopyFrom(source, 0xFFFFFFFFu, 2, 0));  // offset + count must not wrap
    EXPECT_EQ(log.lines, (std::vector<std::string>{"CBufferBase<T>::CopyFrom bad source offset",
                                                   "CBufferBase<T>::CopyFrom bad source size",
                                                   "CBufferBase<T>::CopyFrom bad source size"}));

    // Overlapping copy inside one buffer.
    EXPECT_TRUE(source.CopyFrom(source, 0, 3, 2));
    // hel lands at offset 2 and ends at 5 within the size, so he followed by hel gives hehel.
    EXPECT_EQ(Text(source), "hehel");
}

TEST(BufferBaseTest, HugeSizesFailInsteadOfWrapping) {
    CBufferBase<unsigned char> buffer;
    buffer.Append(reinterpret_cast<const unsigned char*>("ab"), 2);
    LogLines log;
    // The offset plus 2 passes UINT32_MAX, so the write fails before touching the size.
    EXPECT_FALSE(buffer.WriteAt(buffer.Data(), 2, 0xFFFFFFFFu));
    EXPECT_EQ(buffer.Size(), 2u);
}
