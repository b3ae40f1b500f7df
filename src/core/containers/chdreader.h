#pragma once

// Reads the disc image a CHD holds: at random, decoding only the hunks a read
// touches (for a disc's identity and pictures), or as a stream decoded on every
// core whose data SHA-1 is checked against the header at the end. Every hunk
// is checked against the CRC the map gives it. A child CHD reads the hunks it
// shares with its parent from the parent, found through a resolver.

#include "core/containers/blockpool.h"
#include "core/containers/bytestreams.h"
#include "core/containers/chdcodecs.h"
#include "core/containers/chdformat.h"
#include "core/containers/chdmap.h"
#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The paths of the CHDs whose header gives this SHA-1 (40 hex digits), in the
// order they are to be tried; empty when none is known.
using ChdParentResolver = std::function<std::vector<std::string>(const std::string &sha1)>;

// The most parents a CHD may have above it (a chain of children, each made
// against the one before): more are refused as too deep. A chain that comes
// back to a file in it is refused as a loop, at any depth.
constexpr int kChdMaxParentDepth = 16;

struct ChdOpenOptions {
    // Used when several files claim to be a parent and their data is read to
    // tell which is (0: every core).
    int threads = 0;
    const CancelFlag *cancel = nullptr;
    bool checkRivalParents = true;
};

class ChdFile
{
public:
    // Reads the header, metadata and map and checks them. `source` must outlive
    // this object and take reads from several threads at once (files and
    // memory do). Files that hold no PSP disc image are refused here.
    bool open(ByteSource &source, std::string *error);
    // Why open() failed.
    ChdProblem problem() const { return m_problem; }

    const ChdHeader &header() const { return m_header; }
    const std::vector<ChdMetadata> &metadata() const { return m_metadata; }
    const ChdDiscLayout &layout() const { return m_layout; }
    const ChdMap &map() const { return m_map; }
    ByteSource &source() const { return *m_source; }

    // Whether `parent` can be this child's: the SHA-1 the child names, its own
    // header consistent with it, and the same unit size.
    bool acceptsParent(const ChdFile &parent, std::string *error) const;
    // The parent a child reads from (see acceptsParent). It must outlive this object.
    bool setParent(const ChdFile *parent, std::string *error);
    const ChdFile *parent() const { return m_parent; }
    bool lacksParent() const { return m_header.hasParent() && !m_parent; }

private:
    bool readMap(std::string *error);

    ByteSource *m_source = nullptr;
    ChdProblem m_problem = ChdProblem::None;
    ChdHeader m_header;
    std::vector<ChdMetadata> m_metadata;
    ChdDiscLayout m_layout;
    ChdMap m_map;
    const ChdFile *m_parent = nullptr;
};

// A CHD file on disk with its parents, opened through a resolver.
class ChdFileChain
{
public:
    // Opens `path` and, for a child, its parents as `resolver` finds them
    // (without one, or when it finds none, the problem is NeedsParent). Of the
    // files the resolver offers for a parent, those whose header does not fit
    // are passed over; when several fit, the first whose data matches its
    // SHA-1 is taken (each is read once a process while it is unchanged).
    bool open(const std::string &path, const ChdParentResolver &resolver, std::string *error,
              const ChdOpenOptions &options = ChdOpenOptions());
    // The same for a file already open; `file` must outlive the chain.
    bool open(FileSource &file, const ChdParentResolver &resolver, std::string *error,
              const ChdOpenOptions &options = ChdOpenOptions());
    ChdProblem problem() const { return m_problem; }
    const ChdFile &file() const { return *m_files.front(); }
    // The bytes of the chain's files together.
    std::uint64_t storedBytes() const;

private:
    bool openFrom(FileSource &child, const ChdParentResolver &resolver, std::string *error,
                  const ChdOpenOptions &options);
    bool addParent(const ChdParentResolver &resolver, std::string *error, const ChdOpenOptions &options);
    // Empty when the file's data (through its own parents) matches its SHA-1, else why not.
    static std::string checkedData(FileSource &source, const ChdParentResolver &resolver,
                                   const ChdOpenOptions &options);

    std::vector<std::unique_ptr<FileSource>> m_sources;
    std::vector<std::unique_ptr<ChdFile>> m_files;
    // The files of the chain by device and inode: one offered again closes a loop.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_inChain;
    ChdProblem m_problem = ChdProblem::None;
};

// The reason given for a hunk that cannot be read back.
std::string damagedHunkText(std::uint64_t hunk, const char *why);

// Reads hunks of one file (and its parents); one per thread.
class ChdHunkReader
{
public:
    explicit ChdHunkReader(const ChdFile &file);
    ~ChdHunkReader();
    ChdHunkReader(const ChdHunkReader &) = delete;
    ChdHunkReader &operator=(const ChdHunkReader &) = delete;

    // Reads hunk `hunk` into `out` (one hunk), checked against its CRC.
    bool read(std::uint64_t hunk, std::uint8_t *out, std::string *error);
    // The same for a hunk whose stored bytes are at hand (`stored`, as the map
    // says long); references are followed as by read().
    bool decode(std::uint64_t hunk, const std::uint8_t *stored, std::uint8_t *out, std::string *error);
    // Bytes of the file's data (the hunks' bytes in a row).
    bool readData(std::uint64_t offset, std::uint8_t *out, std::size_t length, std::string *error);

private:
    bool fromParent(std::uint64_t hunk, std::uint64_t unit, std::uint8_t *out, std::string *error);

    const ChdFile &m_file;
    ChdHunkDecoder m_decoder;
    std::string m_decoderProblem;
    std::vector<std::uint8_t> m_stored;
    // The last hunk read, as self references come back to the same few hunks.
    std::vector<std::uint8_t> m_last;
    std::uint64_t m_lastHunk = ~std::uint64_t(0);
    std::unique_ptr<ChdHunkReader> m_parent;
};

// The disc image of a CHD as a ByteSource; a read decodes only the hunks it
// touches. One reader at a time.
class ChdImageSource : public ByteSource
{
public:
    // `file` must outlive this source.
    bool open(const ChdFile &file, std::string *error);
    std::int64_t size() const override;
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;

private:
    struct CachedHunk {
        std::uint64_t hunk = 0;
        std::uint64_t lastUse = 0; // 0: empty
        std::vector<std::uint8_t> bytes;
    };
    const std::uint8_t *hunkData(std::uint64_t hunk, std::string *error);

    const ChdFile *m_file = nullptr;
    std::unique_ptr<ChdHunkReader> m_reader;
    std::vector<CachedHunk> m_cache;
    std::uint64_t m_useClock = 0;
};

// The disc image of a CHD from start to end, decoded batch by batch on every
// core, the next batch while the caller takes the one before. After the last
// piece the data's SHA-1 has been compared with the header's (and, for a
// compressed file, the metadata's with the overall one).
class ChdImageStream
{
public:
    // `threads` <= 0 uses every core.
    explicit ChdImageStream(int threads);
    ~ChdImageStream();
    ChdImageStream(const ChdImageStream &) = delete;
    ChdImageStream &operator=(const ChdImageStream &) = delete;

    // `file` must outlive the stream.
    bool open(const ChdFile &file, std::string *error);
    std::uint64_t imageBytes() const { return m_file ? m_file->layout().imageBytes : 0; }
    std::uint64_t hunkCount() const { return m_file ? m_file->header().hunkCount : 0; }
    // The first hunk the next piece comes from; hunkCount() once all are given.
    std::uint64_t nextHunk() const { return m_next; }
    // The next piece of the image; `data` stays valid until the next call. A set
    // `cancel` stops it with kCancelledText.
    bool next(const std::uint8_t **data, std::size_t *length, std::string *error,
              const CancelFlag *cancel = nullptr);

private:
    struct Batch {
        std::uint64_t first = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> hunks;
        std::vector<char> ok;
        std::vector<std::string> failures;
        std::string readError;
    };
    void decode(Batch &batch, std::uint64_t first, const CancelFlag *cancel);
    void waitForAhead();
    bool finish(std::string *error);

    BlockPool m_pool;
    const ChdFile *m_file = nullptr;
    std::vector<std::unique_ptr<ChdHunkReader>> m_readers;
    std::uint64_t m_next = 0;
    std::uint32_t m_perBatch = 0;
    Batch m_batches[2];
    int m_current = 0;
    bool m_started = false;
    std::thread m_ahead;               // decoding the batch after the current one
    std::vector<std::uint8_t> m_image; // the image bytes of CD frames
    struct Hash;
    std::unique_ptr<Hash> m_hash;
};

// The image as a source read from start to end (as the writers read).
class ChdDecodedImageSource : public ByteSource
{
public:
    ChdDecodedImageSource(int threads, const CancelFlag *cancel)
        : m_stream(threads)
        , m_cancel(cancel)
    {
    }
    bool open(const ChdFile &file, std::string *error);
    std::int64_t size() const override { return m_size; }
    // Only the next bytes in order can be read.
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;

private:
    ChdImageStream m_stream;
    const CancelFlag *m_cancel;
    std::int64_t m_size = -1;
    std::uint64_t m_position = 0;
    const std::uint8_t *m_data = nullptr;
    std::size_t m_length = 0;
};

// Restores the whole image into `sink`, checked as ChdImageStream checks it.
bool decodeChdImage(const ChdFile &file, ByteSink &sink, int threads, const ProgressFn &progress,
                    std::string *error, const CancelFlag *cancel = nullptr);
