/*
 * Helpers shared by the fuzz targets. Chunks and Join convert between one input and the arrivals
 * it stands for. WriteSeedsIfAsked writes a target's seed inputs to a folder and ends the process.
 * Fail reports a broken check and aborts.
 */
#include "FuzzKit.h"
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace fuzzkit {

QList<QByteArrayView> Chunks(QByteArrayView input)
{
    QList<QByteArrayView> chunks;
    const QByteArrayView brk(kBreak, 2);
    qsizetype at = 0;
    for (;;) {
        // E.g. "ab" FE FF "c" gives "ab" and "c"; a break at the very end gives a final empty
        // chunk, and an input of only a break gives two empty chunks.
        const qsizetype next = input.indexOf(brk, at);
        if (next < 0) {
            chunks << input.sliced(at);
            return chunks;
        }
        chunks << input.sliced(at, next - at);
        at = next + brk.size();
    }
}

QByteArray Join(const QList<QByteArray> &chunks)
{
    QByteArray out;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            out.append(kBreak, 2);
        out += chunks[i];
    }
    return out;
}

void WriteSeedsIfAsked(const std::function<QList<QByteArray>()> &seeds)
{
    const QByteArray folder = qgetenv("ROADWISE_FUZZ_SEEDS");
    if (folder.isEmpty())
        return;
    const QString dir = QString::fromLocal8Bit(folder);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", folder.constData());
        std::exit(1);
    }
    const QList<QByteArray> list = seeds();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Names are zero-padded to three digits, e.g. seed-007, so they sort in list order.
        QFile f(dir + QStringLiteral("/seed-%1").arg(i, 3, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(list[i]) != list[i].size()) {
            std::fprintf(stderr, "cannot write a seed into %s\n", folder.constData());
            std::exit(1);
        }
    }
    // The process exits with 0 after writing, so no fuzzing runs in this mode.
    std::exit(0);
}

void Fail(const char *condition, const char *file, int line, QByteArrayView detail)
{
    std::fprintf(stderr, "\n== broken promise at %s:%d: %s\n== detail (hex): %s\n", file, line, condition,
                 detail.toByteArray().toHex(' ').constData());
    std::fflush(stderr);
    // abort rather than exit makes the run end as a crash.
    std::abort();
}

}  // namespace fuzzkit
