#pragma once

// Where the container code reads and writes bytes: files for conversions,
// memory for the fuzzers and tests.

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Reads exactly `length` bytes at `offset`; false on a short read or an error.
    virtual bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) = 0;
};

class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void *data, std::size_t length, std::string *error) = 0;
    virtual bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error) = 0;
};

class MemorySource : public ByteSource
{
public:
    MemorySource(const void *data, std::size_t size)
        : m_data(static_cast<const std::uint8_t *>(data))
        , m_size(size)
    {
    }
    std::int64_t size() const override { return std::int64_t(m_size); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
};

// Takes bytes and keeps none: for reading an image through only to check it.
class DiscardingSink : public ByteSink
{
public:
    bool write(const void *, std::size_t, std::string *) override { return true; }
    bool writeAt(std::uint64_t, const void *, std::size_t, std::string *) override { return true; }
};

// Why `path` cannot be read as an image file, for a message: empty for a
// regular file or a link to one, else "not a regular file: it is a FIFO" (a
// folder, a device, a socket) or "cannot open: <reason>". It never opens the
// file: a FIFO would block until someone writes into it, and opening a device
// can act on it (or never end, as /dev/zero read to its end).
std::string regularFileProblem(const std::string &path);

class FileSource : public ByteSource
{
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    // Opens only a regular file (see regularFileProblem).
    bool open(const std::string &path, std::string *error);
    std::int64_t size() const override { return m_size; }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::int64_t m_size = -1;
};

// Writes to a temporary file ".NAME.NNNNNN.part" beside the target, held with
// flock() while it lives; commit() flushes it and renames it onto the target.
// Without a commit the temporary file is removed, so a failed or cancelled
// conversion never leaves a half-written file under the real name. A process
// killed in between leaves its temporary file unlocked, which the next
// conversion into that folder removes (see removeStaleTemporaries).
class TempFileSink : public ByteSink
{
public:
    TempFileSink() = default;
    ~TempFileSink() override;
    TempFileSink(const TempFileSink &) = delete;
    TempFileSink &operator=(const TempFileSink &) = delete;

    bool create(const std::string &target, std::string *error);
    bool write(const void *data, std::size_t length, std::string *error) override;
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error) override;
    // Puts the file in place. Without `replace` an existing target is never
    // touched (also one that appeared while the file was written); with it the
    // target is replaced and its permissions are kept.
    bool commit(bool replace, std::string *error);
    // Gives the file the permissions of the target it is to replace, before that
    // target may go (commit does it too while the target is still there).
    void takeTargetPermissions();
    const std::string &tempPath() const { return m_tempPath; }

private:
    void discard();

    int m_fd = -1;
    std::string m_target;
    std::string m_tempPath;
    std::uint64_t m_position = 0;
};

// Claims an output for one conversion: an flock() on ".NAME.lock" beside it,
// held for the whole run, so that a second conversion into the same output is
// refused before it does any work. The lock file goes when the claim ends; one
// left by a killed conversion is unlocked and goes with the next conversion
// into its folder (see removeStaleTemporaries).
class OutputClaim
{
public:
    OutputClaim() = default;
    ~OutputClaim();
    OutputClaim(const OutputClaim &) = delete;
    OutputClaim &operator=(const OutputClaim &) = delete;

    // False when another conversion holds `target` (or the lock file cannot be made).
    bool take(const std::string &target, std::string *error);

private:
    int m_fd = -1;
    std::string m_path;
};

// The temporary name of an output: ".NAME.NNNNNN.part" (NAME cut to fit, its
// extension kept).
std::string temporaryNameFor(const std::string &fileName, unsigned number);
// Whether a file name has the form temporaryNameFor gives for an image output
// (NAME ends in .iso, .cso, .zso, .7so or .chd).
bool isTemporaryName(const std::string &fileName);
// The lock file of an output: ".NAME.lock" (NAME cut to fit, its extension kept).
std::string lockNameFor(const std::string &fileName);
// Removes the temporary files and lock files in `folder` that this program
// made and whose writer is gone (their lock can be taken); a lock, not the age,
// decides. Ours are named as an image output's are and carry the mark
// "user.quindle.partial" set when they were made; on a file system that keeps
// no such mark, a temporary file must begin as its format does (CSO, ZSO, 7SO
// and CHD their signature, an ISO its volume descriptor) and a lock file be
// empty. Anything else stays. Returns how many were removed.
int removeStaleTemporaries(const std::string &folder);

// Describes an errno of a failed write the way the user thinks of it.
std::string writeErrorText(int errnum);
