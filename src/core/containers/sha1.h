#pragma once

// SHA-1 through nettle (which uses the processor's SHA instructions where it
// has them): CHD files name their data, their parent and their hunks by it.

#include <nettle/sha1.h>

#include <array>
#include <cstddef>
#include <cstdint>

class Sha1
{
public:
    using Digest = std::array<std::uint8_t, SHA1_DIGEST_SIZE>;

    Sha1() { sha1_init(&m_context); }
    void update(const void *data, std::size_t length)
    {
        sha1_update(&m_context, length, static_cast<const std::uint8_t *>(data));
    }
    // The digest of everything given since the start (or the last finish).
    Digest finish()
    {
        Digest digest;
        sha1_digest(&m_context, digest.size(), digest.data());
        return digest;
    }
    static Digest of(const void *data, std::size_t length)
    {
        Sha1 sha1;
        sha1.update(data, length);
        return sha1.finish();
    }

private:
    sha1_ctx m_context;
};
