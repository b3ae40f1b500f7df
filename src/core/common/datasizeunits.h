#pragma once

// The rule behind DataSize::text (datasize.h) without Qt, for the container
// code that the fuzzers build alone: binary units labelled KiB, MiB, GiB, one
// decimal.

#include <cstdint>
#include <string>

namespace DataSize
{
struct Scaled {
    double value = 0;           // in `unit`, to be written with one decimal
    const char *unit = nullptr; // "KiB" ... "PiB"; null: whole bytes
};
Scaled scaled(std::uint64_t bytes);

// "512 bytes", "1 byte", "755.5 MiB" with the C library's decimal sign: for
// messages of code that has no locale of its own.
std::string plainText(std::uint64_t bytes);
} // namespace DataSize
