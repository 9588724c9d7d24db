#pragma once
#include <QByteArray>
#include <QList>
#include <optional>

// Airlink transfers: "T,id,size," or "S,id,size," opens a transfer, anything else is a
// piece of it. T transfers become .pbw files, S transfers .sid files.
struct AirlinkHeader {
    char kind = 'T';         // 'T' or 'S'
    QByteArray identifier;   // between the first and the second comma
    QByteArray size;         // between the second and the third comma
};

// Any arrival starting with "T" or "S" is a header, whatever follows; a missing comma
// leaves its field empty.
std::optional<AirlinkHeader> ParseAirlinkHeader(const QByteArray &arrival);

// The identifier names files: letters and digits only (an empty one pads to "00000").
bool ValidAirlinkIdentifier(const QByteArray &identifier);

// Largest transfer a device may announce.
constexpr qint64 kMaxAirlinkTransfer = 64LL * 1024 * 1024;
// The announced size as a number, or empty when it is not a whole number in 0..64 MiB.
std::optional<qint64> AnnouncedAirlinkSize(const QByteArray &size);

// "42" -> "00042"; five or more characters are used whole.
QByteArray PaddedAirlinkIdentifier(const QByteArray &identifier);

// The file as link clients receive it: its lines (ended by CR or CR LF) each followed by
// CR LF for a T file, joined with nothing between for an S file.
QByteArray AirlinkFileContent(const QByteArray &file, char kind);
QList<QByteArray> AirlinkFileLines(const QByteArray &file);
