#pragma once

// The bit streams and Huffman codes of CHD files: the map's compression types
// and the "huff" codec are canonical Huffman codes whose lengths travel in the
// stream, bits most significant first. The codes are numbered the CHD way,
// longest first, so that files written here read everywhere and the other
// way round.

#include <cstddef>
#include <cstdint>
#include <vector>

class ChdBitReader
{
public:
    ChdBitReader(const std::uint8_t *data, std::size_t length)
        : m_data(data)
        , m_length(length)
    {
    }
    // The next `bits` (0 to 32) bits without taking them; past the end of the
    // data they read as zeros.
    std::uint32_t peek(int bits)
    {
        if (bits == 0)
            return 0;
        if (m_count < bits)
            refill();
        return std::uint32_t(m_buffer >> (64 - bits));
    }
    void skip(int bits)
    {
        m_buffer <<= bits;
        m_count -= bits;
        m_consumed += std::uint64_t(bits);
    }
    std::uint32_t read(int bits)
    {
        const std::uint32_t value = peek(bits);
        skip(bits);
        return value;
    }
    // Whether more bits were taken than the data holds.
    bool overran() const { return m_consumed > std::uint64_t(m_length) * 8; }
    // The bytes taken so far, the last one perhaps in part.
    std::size_t bytesTaken() const { return std::size_t((m_consumed + 7) / 8); }

private:
    void refill();

    const std::uint8_t *m_data;
    std::size_t m_length;
    std::size_t m_next = 0;       // the next byte to load
    std::uint64_t m_buffer = 0;   // the loaded bits, left-aligned
    int m_count = 0;              // how many of them
    std::uint64_t m_consumed = 0; // bits taken
};

class ChdBitWriter
{
public:
    // Writes into `out` up to `capacity` bytes; beyond that it only counts.
    ChdBitWriter(std::uint8_t *out, std::size_t capacity)
        : m_out(out)
        , m_capacity(capacity)
    {
    }
    void write(std::uint32_t value, int bits)
    {
        m_buffer = m_buffer << bits | value;
        m_count += bits;
        while (m_count >= 8) {
            m_count -= 8;
            put(std::uint8_t(m_buffer >> m_count));
        }
    }
    // Pads the last byte with zero bits; returns the bytes written.
    std::size_t flush()
    {
        if (m_count > 0) {
            put(std::uint8_t(m_buffer << (8 - m_count)));
            m_count = 0;
        }
        return m_written;
    }
    bool overflowed() const { return m_written > m_capacity; }
    std::uint64_t bitsWritten() const { return std::uint64_t(m_written) * 8 + std::uint64_t(m_count); }

private:
    void put(std::uint8_t byte)
    {
        if (m_written < m_capacity)
            m_out[m_written] = byte;
        ++m_written;
    }

    std::uint8_t *m_out;
    std::size_t m_capacity;
    std::size_t m_written = 0;
    std::uint64_t m_buffer = 0;
    int m_count = 0;
};

class ChdHuffmanDecoder
{
public:
    ChdHuffmanDecoder(int numCodes, int maxBits);

    // The two ways CHD files carry a tree: run-length coded lengths (the map),
    // and lengths coded by a small Huffman tree of their own ("huff" hunks).
    bool importTreeRle(ChdBitReader &bits);
    bool importTreeHuffman(ChdBitReader &bits);
    // Takes the code lengths as they are; false when they are no prefix code.
    bool setLengths(const std::vector<std::uint8_t> &lengths);

    std::uint32_t decode(ChdBitReader &bits) const
    {
        const std::uint16_t entry = m_table[bits.peek(m_tableBits)];
        bits.skip(entry & 31);
        return entry >> 5;
    }

private:
    int m_numCodes;
    int m_maxBits;
    int m_tableBits = 0;
    std::vector<std::uint8_t> m_lengths;
    std::vector<std::uint16_t> m_table; // symbol << 5 | length, indexed by m_tableBits bits
};

class ChdHuffmanEncoder
{
public:
    ChdHuffmanEncoder(int numCodes, int maxBits);

    // The shortest code for the counts whose lengths stay within maxBits.
    void build(const std::uint32_t *histogram);
    void exportTreeRle(ChdBitWriter &bits) const;
    void exportTreeHuffman(ChdBitWriter &bits) const;
    void encode(ChdBitWriter &bits, std::uint32_t symbol) const
    {
        bits.write(m_codes[symbol], m_lengths[symbol]);
    }
    const std::vector<std::uint8_t> &lengths() const { return m_lengths; }

private:
    int m_numCodes;
    int m_maxBits;
    std::vector<std::uint8_t> m_lengths;
    std::vector<std::uint32_t> m_codes;
};

// Code lengths for `histogram` (symbols with a count of 0 get none), no longer
// than `maxBits`; a single symbol gets one bit.
std::vector<std::uint8_t> chdHuffmanLengths(const std::uint32_t *histogram, int numCodes, int maxBits);
// The codes the format gives to those lengths; false when they are no prefix code.
bool chdCanonicalCodes(const std::vector<std::uint8_t> &lengths, int maxBits,
                       std::vector<std::uint32_t> *codes);
