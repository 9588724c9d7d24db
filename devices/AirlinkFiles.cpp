/*
 * Derives a transfer's working-file and copy-file paths from the data folder, the padded name and
 * the kind, and appends each received piece to both files. Deleting removes only the working file,
 * so the copy stays.
 */
#include "devices/AirlinkFiles.h"
#include "core/Conversions.h"
#include <QDir>
#include <QFile>

namespace {
const QString kWorkingFolder = QStringLiteral("Airlink Files");
const QString kCopyFolder = QStringLiteral("Airlink Files Debuger");

bool AppendTo(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opens for append and every byte is written; a short write counts as
    // a failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}
}  // namespace

QString AirlinkFiles::workingFile(const QByteArray &padded, char kind) const
{
    return dataDir_ + QLatin1Char('/') + kWorkingFolder + QStringLiteral("/Airlink-") + Latin1(padded) + extension(kind);
}

QString AirlinkFiles::copyFile(const QByteArray &padded, char kind) const
{
    return dataDir_ + QLatin1Char('/') + kCopyFolder + QStringLiteral("/Airlink-") + Latin1(padded) + extension(kind);
}

bool AirlinkFiles::StoreAirlinkPiece(const QByteArray &piece, const QByteArray &padded, char kind)
{
    QDir data(dataDir_);
    if (!data.mkpath(kWorkingFolder) || !data.mkpath(kCopyFolder))
        return false;
    const bool working = AppendTo(workingFile(padded, kind), piece);
    // Both appends run even when the first fails, so one failure does not skip the other file.
    const bool copy = AppendTo(copyFile(padded, kind), piece);
    return working && copy;
}

void AirlinkFiles::DeleteAirlinkFile(const QByteArray &padded, char kind)
{
    QFile::remove(workingFile(padded, kind));
}
