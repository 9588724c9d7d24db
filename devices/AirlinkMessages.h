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

// Longest identifier a header may carry; it becomes part of a file name.
constexpr qsizetype kMaxAirlinkIdentifier = 64;
// The identifier names files: letters and digits only, at most 64 of them (an empty one
// pads to "00000").
bool ValidAirlinkIdentifier(const QByteArray &identifier);

// Largest transfer a device may announce.
constexpr qint64 kMaxAirlinkTransfer = 64LL * 1024 * 1024;
// The size field read as a whole number (blanks around it and a sign allowed); empty when
// it is empty or not a whole number. Numbers too large for 64 bits read as the largest.
std::optional<qint64> AirlinkSizeNumber(const QByteArray &size);
// A header announcing more than the largest transfer is refused; an empty or non-numeric
// size is not (the header is answered and its pieces fail).
bool AirlinkSizeOverLimit(const QByteArray &size);

// "42" -> "00042"; five or more characters are used whole.
QByteArray PaddedAirlinkIdentifier(const QByteArray &identifier);

// The file as link clients receive it: its lines (ended by CR or CR LF) each followed by
// CR LF for a T file, joined with nothing between for an S file.
QByteArray AirlinkFileContent(const QByteArray &file, char kind);
QList<QByteArray> AirlinkFileLines(const QByteArray &file);

// The same conversion for a file read in chunks of any size: a CR that ends one chunk
// and an LF that starts the next make one line end.
class AirlinkContentConverter {
public:
    explicit AirlinkContentConverter(char kind) : crlf_(kind == 'T') {}
    // The converted bytes of the next chunk, appended to out.
    void feed(const char *data, qsizetype size, QByteArray &out);
    void feed(const QByteArray &chunk, QByteArray &out) { feed(chunk.constData(), chunk.size(), out); }
    // After the last chunk: the line end of a T file's last line that had none.
    void finish(QByteArray &out);

private:
    bool crlf_;
    bool afterCr_ = false;   // the last byte seen was a CR
    bool lineOpen_ = false;  // bytes of a line without its end mark so far
};
