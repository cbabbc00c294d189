#pragma once
// Text built in a fixed buffer, never on the heap: the code that runs on a
// crashed thread formats with this, since the heap, stdio and every lock may
// be in a broken state there. Text that does not fit is silently cut; the
// buffer always holds a terminated string.

#include <cstddef>
#include <cstdint>

template <size_t Capacity>
class CBoundedText {
public:
    static_assert(Capacity > 0);

    CBoundedText() { m_text[0] = '\0'; }
    explicit CBoundedText(const char* text) : CBoundedText() { Append(text); }

    const char* Text() const { return m_text; }
    char* Data() { return m_text; }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    void Clear() {
        m_size = 0;
        m_text[0] = '\0';
    }

    CBoundedText& Append(const char* text) {
        for (; text && *text; ++text) AppendChar(*text);
        return *this;
    }
    CBoundedText& AppendChar(char c) {
        if (m_size + 1 < Capacity) {
            m_text[m_size++] = c;
            m_text[m_size] = '\0';
        }
        return *this;
    }
    // Decimal digits, at least minDigits of them (leading zeros).
    CBoundedText& AppendDecimal(uint64_t value, int minDigits = 1) {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 20);
        for (int i = count; i < minDigits; ++i) AppendChar('0');
        while (count > 0) AppendChar(digits[--count]);
        return *this;
    }
    CBoundedText& AppendSigned(int64_t value) {
        if (value < 0) {
            AppendChar('-');
            return AppendDecimal(static_cast<uint64_t>(-(value + 1)) + 1);
        }
        return AppendDecimal(static_cast<uint64_t>(value));
    }
    // "0x" and lower-case hexadecimal digits, at least minDigits of them.
    CBoundedText& AppendHex(uint64_t value, int minDigits = 1) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[16];
        int count = 0;
        do {
            digits[count++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0 && count < 16);
        Append("0x");
        for (int i = count; i < minDigits; ++i) AppendChar('0');
        while (count > 0) AppendChar(digits[--count]);
        return *this;
    }

private:
    char m_text[Capacity];
    size_t m_size = 0;
};
