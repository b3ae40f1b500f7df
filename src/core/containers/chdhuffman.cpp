/*
 * Builds Huffman codes from symbol counts and moves them through a bit stream as nothing but code
 * lengths. Both sides derive the codes with chdCanonicalCodes, so the encoder and the decoder must
 * agree on the number of symbols and the longest length. An encoder goes through build before it
 * exports its tree; a decoder takes its lengths from one of the two imports or from setLengths,
 * which fills its lookup table. The tree travels either as fixed-width fields with runs, or as
 * tokens coded by a second, small Huffman tree.
 */
#include "core/containers/chdhuffman.h"

#include <algorithm>
#include <numeric>

namespace
{
constexpr int kMaxLengthBits = 32;
// The small tree that carries the lengths of a "huff" tree: tokens 0 (a run)
// and length + 1.
constexpr int kSmallCodes = 24;
// Lengths of at most 6 leave the value 7 of a 3-bit field free for kSmallStop.
constexpr int kSmallMaxBits = 6;
constexpr int kSmallStop = 7;

// The width must hold every length up to `maxBits`: 3 bits reach 7, 4 reach 15 and 5 reach 31.
// Reader and writer both take it from here.
int rleFieldBits(int maxBits)
{
    return maxBits >= 16 ? 5 : maxBits >= 8 ? 4 : 3;
}

// Bits that hold a run of lengths beyond the short form.
int longRunBits(int numCodes)
{
    // For 256 codes this is the width of 247, 8 bits. `numCodes` must be at least 9, or the
    // difference would turn into a huge unsigned number.
    int bits = 0;
    for (unsigned v = unsigned(numCodes - 9); v != 0; v >>= 1)
        ++bits;
    return bits;
}
} // namespace

void ChdBitReader::refill()
{
    // Tops the buffer up to more than 56 bits. Past the end zeros are supplied and `m_next` still
    // advances, so a decoding loop may run on and look for the overrun afterwards.
    while (m_count <= 56) {
        const std::uint64_t byte = m_next < m_length ? m_data[m_next] : 0;
        ++m_next;
        // The valid bits sit at the top of the buffer and the new byte goes right below them: with
        // 10 bits held it is shifted by 46.
        m_buffer |= byte << (56 - m_count);
        m_count += 8;
    }
}

bool chdCanonicalCodes(const std::vector<std::uint8_t> &lengths, int maxBits,
                       std::vector<std::uint32_t> *codes)
{
    std::uint32_t count[kMaxLengthBits + 1] = {};
    for (std::uint8_t length : lengths) {
        // Also keeps the index into `count` within its bounds.
        if (length > maxBits || length > kMaxLengthBits)
            return false;
        ++count[length];
    }
    // Longer codes come first: each length starts where the longer ones, taken
    // in pairs, leave off. A length with an odd number of nodes is no prefix code.
    std::uint32_t start[kMaxLengthBits + 1] = {};
    std::uint64_t current = 0;
    // Lengths 1, 2, 2 show it: the two codes of length 2 start at 0 and pair up into one node, so
    // length 1 starts at 1. The codes are 1, 00 and 01.
    for (int length = kMaxLengthBits; length > 0; --length) {
        const std::uint64_t total = current + count[length];
        if (length != 1 && (total & 1))
            return false;
        // Two nodes fill the top of the tree. Fewer are let through, which admits the tree of a
        // single symbol and the empty one.
        if (length == 1 && total > 2)
            return false;
        start[length] = std::uint32_t(current);
        current = total >> 1;
    }
    codes->assign(lengths.size(), 0);
    // Symbols of equal length get consecutive codes in symbol order. An unused symbol keeps code
    // 0, so its length of 0 is what tells it apart.
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] > 0)
            (*codes)[symbol] = start[lengths[symbol]]++;
    }
    return true;
}

// Builds the tree for its depths, keeps just the number of leaves at each depth, shortens these
// counts to `maxBits`, and then deals the lengths out anew. The used symbols must number at most
// 2^maxBits.
std::vector<std::uint8_t> chdHuffmanLengths(const std::uint32_t *histogram, int numCodes, int maxBits)
{
    std::vector<std::uint8_t> lengths(std::size_t(numCodes), 0);
    std::vector<int> used;
    for (int symbol = 0; symbol < numCodes; ++symbol) {
        if (histogram[symbol] > 0)
            used.push_back(symbol);
    }
    if (used.empty())
        return lengths;
    // A lone symbol would be the root at depth 0, which means unused, so it gets one bit.
    if (used.size() == 1) {
        lengths[std::size_t(used.front())] = 1;
        return lengths;
    }
    // Huffman's tree by two queues over the leaves in rising order of count.
    std::stable_sort(used.begin(), used.end(),
                     [histogram](int a, int b) { return histogram[a] < histogram[b]; });
    const std::size_t leaves = used.size();
    // Leaves come first, then the merged nodes in the order they are made; n leaves need n - 1
    // merges, which puts the root at 2n - 2.
    std::vector<std::uint64_t> weight(2 * leaves - 1);
    std::vector<std::size_t> parent(2 * leaves - 1, 0);
    for (std::size_t k = 0; k < leaves; ++k)
        weight[k] = histogram[used[k]];
    std::size_t nextLeaf = 0, nextNode = leaves, made = leaves;
    const auto smallest = [&]() {
        // Merged nodes arise in rising weight, so the smallest weight left is at the front of one
        // of the two queues. A tie goes to the leaf, which keeps the tree shallow.
        if (nextLeaf < leaves && (nextNode >= made || weight[nextLeaf] <= weight[nextNode]))
            return nextLeaf++;
        return nextNode++;
    };
    while (made < 2 * leaves - 1) {
        const std::size_t a = smallest(), b = smallest();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
        ++made;
    }
    // Depths, root last: each node is one deeper than its parent.
    std::vector<int> depth(2 * leaves - 1, 0);
    // A parent has a higher index than its children, so its depth is known by the time they are
    // reached.
    for (std::size_t k = 2 * leaves - 1; k-- > 0;)
        depth[k] = k == 2 * leaves - 2 ? 0 : depth[parent[k]] + 1;
    std::vector<std::uint32_t> perLength(leaves + 1, 0);
    int longest = 0;
    for (std::size_t k = 0; k < leaves; ++k) {
        ++perLength[std::size_t(depth[k])];
        longest = std::max(longest, depth[k]);
    }
    // Too long: move leaves up two at a time (the adjustment JPEG uses), which
    // keeps the code complete.
    for (int length = longest; length > maxBits; --length) {
        while (perLength[std::size_t(length)] > 0) {
            int shorter = length - 2;
            while (perLength[std::size_t(shorter)] == 0)
                --shorter;
            // One leaf of the deepest pair takes their parent's place, and the other joins a
            // shorter leaf that moves down one level. With `maxBits` 2, lengths 1, 2, 3, 3 become
            // 2, 2, 2, 2.
            perLength[std::size_t(length)] -= 2;
            perLength[std::size_t(length - 1)] += 1;
            perLength[std::size_t(shorter + 1)] += 2;
            perLength[std::size_t(shorter)] -= 1;
        }
    }
    // The shortest codes to the most frequent symbols.
    std::vector<int> byCount = used;
    std::stable_sort(byCount.begin(), byCount.end(),
                     [histogram](int a, int b) { return histogram[a] > histogram[b]; });
    std::size_t at = 0;
    // The counts add up to the number of used symbols, so `at` ends exactly at the end of
    // `byCount`.
    for (std::size_t length = 1; length < perLength.size(); ++length) {
        for (std::uint32_t k = 0; k < perLength[length]; ++k)
            lengths[std::size_t(byCount[at++])] = std::uint8_t(length);
    }
    return lengths;
}

ChdHuffmanDecoder::ChdHuffmanDecoder(int numCodes, int maxBits)
    : m_numCodes(numCodes)
    , m_maxBits(maxBits)
    , m_lengths(std::size_t(numCodes), 0)
    , m_table(1, 0)
{
}

// Checks everything before it changes a member: after false the previous tree is still in place.
bool ChdHuffmanDecoder::setLengths(const std::vector<std::uint8_t> &lengths)
{
    std::vector<std::uint32_t> codes;
    if (int(lengths.size()) != m_numCodes || !chdCanonicalCodes(lengths, m_maxBits, &codes))
        return false;
    m_lengths = lengths;
    // The table is as wide as the longest code, not the longest allowed:
    // most trees are far shorter, and the table is built for every hunk.
    m_tableBits = *std::max_element(lengths.begin(), lengths.end());
    // Slots that no code reaches stay 0, which reads as a length of 0.
    m_table.assign(std::size_t(1) << m_tableBits, 0);
    for (int symbol = 0; symbol < m_numCodes; ++symbol) {
        const int length = lengths[std::size_t(symbol)];
        if (length == 0)
            continue;
        // A code is the top of the table index and each value of the bits below must find it too.
        // In a 3-bit table, code 01 has a shift of 1 and fills slots 2 and 3.
        const int shift = m_tableBits - length;
        // The length takes the low five bits and the symbol the eleven above them, so symbols may
        // go up to 2047.
        const std::uint16_t entry = std::uint16_t(symbol << 5 | length);
        const std::size_t first = std::size_t(codes[std::size_t(symbol)]) << shift;
        std::fill(m_table.begin() + std::ptrdiff_t(first),
                  m_table.begin() + std::ptrdiff_t(first + (std::size_t(1) << shift)), entry);
    }
    return true;
}

// Reads what exportTreeRle writes. With 4-bit fields, 1 0 5 stands for eight lengths of 0.
bool ChdHuffmanDecoder::importTreeRle(ChdBitReader &bits)
{
    const int fieldBits = rleFieldBits(m_maxBits);
    std::vector<std::uint8_t> lengths(std::size_t(m_numCodes), 0);
    int at = 0;
    while (at < m_numCodes) {
        std::uint32_t value = bits.read(fieldBits);
        if (value != 1) {
            lengths[std::size_t(at++)] = std::uint8_t(value);
            continue;
        }
        // 1 escapes: 1 1 is a 1, 1 v n is n + 3 times v.
        value = bits.read(fieldBits);
        if (value == 1) {
            lengths[std::size_t(at++)] = 1;
            continue;
        }
        const int repeat = int(bits.read(fieldBits)) + 3;
        // A run past the last symbol refuses the tree, before the fill could write beyond the
        // vector.
        if (at + repeat > m_numCodes)
            return false;
        std::fill(lengths.begin() + at, lengths.begin() + at + repeat, std::uint8_t(value));
        at += repeat;
    }
    // One check at the end is enough, since each pass of the loop fills at least one length even
    // from the zeros supplied past the end.
    return !bits.overran() && setLengths(lengths);
}

// Reads the lengths of the small tree first, then uses that tree to read the lengths of this one.
bool ChdHuffmanDecoder::importTreeHuffman(ChdBitReader &bits)
{
    std::vector<std::uint8_t> small(kSmallCodes, 0);
    small[0] = std::uint8_t(bits.read(3));
    // Tokens from 1 up to `start` - 1 are unused and not stored; `start` ranges from 1 to 8.
    const int start = int(bits.read(3)) + 1;
    std::uint32_t last = 0;
    for (int index = 1; index < kSmallCodes; ++index) {
        // After the stop value nothing more is read, and the remaining tokens keep length 0.
        if (index < start || last == kSmallStop)
            continue;
        last = bits.read(3);
        small[std::size_t(index)] = last == kSmallStop ? 0 : std::uint8_t(last);
    }
    ChdHuffmanDecoder smallTree(kSmallCodes, kSmallMaxBits);
    if (!smallTree.setLengths(small))
        return false;

    const int runBits = longRunBits(m_numCodes);
    std::vector<std::uint8_t> lengths(std::size_t(m_numCodes), 0);
    // A run token before any length repeats 0.
    std::uint8_t previous = 0;
    int at = 0;
    while (at < m_numCodes) {
        const std::uint32_t token = smallTree.decode(bits);
        if (token != 0) {
            previous = std::uint8_t(token - 1);
            lengths[std::size_t(at++)] = previous;
            continue;
        }
        // Three bits give runs of 2 to 8; the value 7 gives 9 and adds a wider field for the rest.
        std::uint32_t count = bits.read(3) + 2;
        if (count == 7 + 2)
            count += bits.read(runBits);
        // A run that goes past the last symbol is cut off here, where importTreeRle refuses it.
        for (; count != 0 && at < m_numCodes; --count)
            lengths[std::size_t(at++)] = previous;
    }
    return !bits.overran() && setLengths(lengths);
}

ChdHuffmanEncoder::ChdHuffmanEncoder(int numCodes, int maxBits)
    : m_numCodes(numCodes)
    , m_maxBits(maxBits)
    , m_lengths(std::size_t(numCodes), 0)
    , m_codes(std::size_t(numCodes), 0)
{
}

// Must come before either export, which writes the lengths set here. Counts that are all 0 leave
// each symbol without a code.
void ChdHuffmanEncoder::build(const std::uint32_t *histogram)
{
    m_lengths = chdHuffmanLengths(histogram, m_numCodes, m_maxBits);
    chdCanonicalCodes(m_lengths, m_maxBits, &m_codes); // complete by construction
}

void ChdHuffmanEncoder::exportTreeRle(ChdBitWriter &bits) const
{
    const int fieldBits = rleFieldBits(m_maxBits);
    const std::uint32_t longestRepeat = (1u << fieldBits) - 1;
    for (int at = 0; at < m_numCodes;) {
        const std::uint32_t value = m_lengths[std::size_t(at)];
        int run = 1;
        while (at + run < m_numCodes && m_lengths[std::size_t(at + run)] == value)
            ++run;
        at += run;
        while (run > 0) {
            // The value 1 is the escape, so a length of 1 is written as 1 1 each time and has no
            // form for runs.
            if (value == 1) {
                bits.write(1, fieldBits);
                bits.write(1, fieldBits);
                --run;
            } else if (run <= 2) {
                bits.write(value, fieldBits);
                --run;
            } else {
                // A run too long for one field is split: with 4-bit fields, 20 zeros become 1 0 15
                // for 18 of them and then two plain zeros.
                const std::uint32_t repeat = std::min(std::uint32_t(run - 3), longestRepeat);
                bits.write(1, fieldBits);
                bits.write(value, fieldBits);
                bits.write(repeat, fieldBits);
                run -= int(repeat) + 3;
            }
        }
    }
}

void ChdHuffmanEncoder::exportTreeHuffman(ChdBitWriter &bits) const
{
    // The lengths as tokens: length + 1, or 0 and a count for a run of the
    // length before it.
    std::vector<std::uint8_t> tokens;
    std::vector<std::uint32_t> runs;
    for (int at = 0; at < m_numCodes;) {
        const std::uint8_t value = m_lengths[std::size_t(at)];
        int run = 1;
        while (at + run < m_numCodes && m_lengths[std::size_t(at + run)] == value)
            ++run;
        at += run;
        tokens.push_back(std::uint8_t(value + 1));
        // A run token stands for at least two repeats, so a single repeat is written as the same
        // token again.
        if (run == 2) {
            tokens.push_back(std::uint8_t(value + 1));
        } else if (run > 2) {
            tokens.push_back(0);
            runs.push_back(std::uint32_t(run - 1));
        }
    }
    std::uint32_t histogram[kSmallCodes] = {};
    for (std::uint8_t token : tokens)
        ++histogram[token];
    ChdHuffmanEncoder small(kSmallCodes, kSmallMaxBits);
    small.build(histogram);

    int firstUsed = 0, lastUsed = 0;
    for (int index = 1; index < kSmallCodes; ++index) {
        if (small.m_lengths[std::size_t(index)] == 0)
            continue;
        if (firstUsed == 0)
            firstUsed = index;
        lastUsed = index;
    }
    // Three bits hold `start` - 1, so at most seven unused tokens can be skipped; if the first
    // used is 12, lengths of 0 are written for 8 to 11.
    const int start = firstUsed == 0 ? 8 : std::min(firstUsed, 8);
    bits.write(small.m_lengths[0], 3);
    bits.write(std::uint32_t(start - 1), 3);
    for (int index = start; index <= lastUsed; ++index)
        bits.write(small.m_lengths[std::size_t(index)], 3);
    // If the last token is used, the reader stops by itself and no stop value may follow, as it
    // would be taken for the tokens' data.
    if (lastUsed < kSmallCodes - 1)
        bits.write(kSmallStop, 3);

    const int runBits = longRunBits(m_numCodes);
    std::size_t nextRun = 0;
    for (std::uint8_t token : tokens) {
        small.encode(bits, token);
        if (token != 0)
            continue;
        // `runs` has one entry for each 0 token, in the same order. Twelve equal lengths make a
        // count of 11 and an `extra` of 9, written as 7 and then 2; the reader adds up 7 + 2 + 2.
        const std::uint32_t extra = runs[nextRun++] - 2;
        if (extra < 7) {
            bits.write(extra, 3);
        } else {
            bits.write(7, 3);
            bits.write(extra - 7, runBits);
        }
    }
}
