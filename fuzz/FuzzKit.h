#pragma once
// Shared pieces of the parser fuzz targets: inputs that stand for several arrivals, the
// seed inputs each target lists, and checks that stop the run on a broken promise.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>
#include <functional>

namespace fuzzkit {

// Separates the arrivals (chunks, reads, lines of a port) one input stands for. Two bytes
// that no protocol here gives a meaning, so a chunk may still hold any other byte.
inline constexpr char kBreak[] = "\xFE\xFF";

// The bytes as a QByteArray that shares them (no copy per input; not NUL-terminated, as a
// peer's bytes never are).
inline QByteArray Bytes(QByteArrayView bytes) { return QByteArray::fromRawData(bytes.data(), bytes.size()); }
inline QByteArray Bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The chunks of an input, in order; an input without a break is one chunk.
QList<QByteArrayView> Chunks(QByteArrayView input);
// The input that stands for these chunks.
QByteArray Join(const QList<QByteArray> &chunks);

// When ROADWISE_FUZZ_SEEDS names a folder, writes the seeds there (one file each) and ends
// the process; otherwise does nothing. Call from LLVMFuzzerInitialize.
void WriteSeedsIfAsked(const std::function<QList<QByteArray>()> &seeds);

// Prints what failed and the input's bytes, then aborts: libFuzzer keeps the input.
[[noreturn]] void Fail(const char *condition, const char *file, int line, QByteArrayView detail);

}  // namespace fuzzkit

// A promise the parser makes; a broken one is a crash like any other.
#define FUZZ_CHECK(condition, detail)                                        \
    do {                                                                     \
        if (!(condition))                                                    \
            ::fuzzkit::Fail(#condition, __FILE__, __LINE__, (detail));        \
    } while (false)

// Every target's seeds, generated into the corpus by scripts/fuzz.sh.
#define FUZZ_SEEDS(function)                                                 \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                     \
    {                                                                        \
        ::fuzzkit::WriteSeedsIfAsked(function);                              \
        return 0;                                                            \
    }
