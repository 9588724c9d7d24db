// What an Airlink device sends on one connection: headers ("T,id,size," or "S,id,size,")
// and the pieces of the file they announce. Each chunk of the input is one arrival. The
// transfer is followed as the server does (a header failing its checks starts none, a
// piece reaching the announced size finishes the file), with the file kept in memory.
#include "FuzzKit.h"
#include "devices/AirlinkMessages.h"

namespace {

QList<QByteArray> Seeds()
{
    using fuzzkit::Join;
    return {
        Join({"T,42,10,", "abcdefghij"}),
        Join({"S,42,10,", "ab\r\ncd\ref", "gh"}),
        Join({"T,42,10,tail,more", "ab\r\r\n", "a\nb", "x"}),
        Join({"T,7,", "piece"}),
        Join({"T,42,10", "piece"}),
        Join({"T,42", "T", "Tanything", "t,42,10,", "R,42,10,"}),
        Join({"T,../x,5,", "12345"}),
        Join({"T,ABC123,67108864,", "data\r"}),
        Join({"T,1,67108865,", "data"}),
        Join({"S,,0,", "", "late piece"}),
        Join({"T,99999999999999999999,5,", "T,5, 3 ,", "abc"}),
    };
}

// A T file's lines each end with CR LF; an S file loses its line ends. A line ends at CR
// or CR LF, and a last line without an end counts too.
QByteArray Expected(const QByteArray &file, char kind)
{
    QByteArray out;
    bool open = false;  // a line has begun that no CR has ended
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (file[i] == '\r') {
            if (kind == 'T')
                out += "\r\n";
            if (i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
            open = false;
        } else {
            out += file[i];
            open = true;
        }
    }
    if (open && kind == 'T')
        out += "\r\n";
    return out;
}

struct Transfer {
    char kind = 'T';
    qint64 size = 0;
    qint64 count = 0;
    QByteArray file;
    QList<qsizetype> cuts;  // where pieces met: the file is also converted in these chunks
};

// The announced size a transfer is followed with, or none when the header starts none or
// its pieces fail (a size that is no number, or one over the limit).
std::optional<qint64> AcceptedSize(const QByteArray &size)
{
    const std::optional<qint64> value = AirlinkSizeNumber(size);
    FUZZ_CHECK(AirlinkSizeOverLimit(size) == (value && *value > kMaxAirlinkTransfer), size);
    if (value) {
        bool ok = false;
        const qint64 plain = size.trimmed().toLongLong(&ok);
        FUZZ_CHECK(!ok || plain == *value, size);
    }
    if (!value || *value > kMaxAirlinkTransfer)
        return std::nullopt;
    return value;
}

void CheckHeader(const QByteArray &arrival, std::optional<Transfer> &transfer)
{
    transfer.reset();
    const std::optional<AirlinkHeader> h = ParseAirlinkHeader(arrival);
    FUZZ_CHECK(h.has_value() && h->kind == arrival[0], arrival);
    FUZZ_CHECK(!h->identifier.contains(',') && !h->size.contains(','), arrival);
    const bool valid = ValidAirlinkIdentifier(h->identifier);
    // The identifier names files in the data folder: nothing in it may leave the folder.
    if (valid)
        for (char c : h->identifier)
            FUZZ_CHECK(QByteArrayView("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").contains(c),
                       arrival);
    const QByteArray padded = PaddedAirlinkIdentifier(h->identifier);
    FUZZ_CHECK(padded.size() >= 5 && padded.endsWith(h->identifier), arrival);
    const std::optional<qint64> size = AcceptedSize(h->size);
    if (valid && size)
        transfer = Transfer{h->kind, *size, 0, {}, {}};
}

void CheckPiece(const QByteArray &piece, Transfer &t)
{
    t.count += piece.size();
    t.file += piece;
    t.cuts << t.file.size();
    if (t.count < t.size)
        return;
    const QByteArray content = AirlinkFileContent(t.file, t.kind);
    FUZZ_CHECK(content == Expected(t.file, t.kind), t.file);
    // Link clients get the file converted chunk by chunk as their sockets drain; a CR LF
    // split between two chunks is still one line end.
    AirlinkContentConverter converter(t.kind);
    QByteArray streamed;
    qsizetype from = 0;
    for (const qsizetype cut : t.cuts) {
        converter.feed(t.file.constData() + from, cut - from, streamed);
        from = cut;
    }
    converter.finish(streamed);
    FUZZ_CHECK(streamed == content, t.file);
    t.cuts.clear();
    FUZZ_CHECK(content.size() <= 2 * t.file.size() + 2, t.file);
    for (const QByteArray &line : AirlinkFileLines(t.file))
        FUZZ_CHECK(!line.contains('\r'), t.file);
    t.file.clear();  // the working file goes once it has been forwarded
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::optional<Transfer> transfer;
    for (const QByteArrayView chunk : fuzzkit::Chunks(QByteArrayView(data, qsizetype(size)))) {
        const QByteArray arrival = fuzzkit::Bytes(chunk);
        if (arrival.isEmpty())
            continue;  // nothing arrived: neither a header nor a piece
        if (arrival[0] == 'T' || arrival[0] == 'S')
            CheckHeader(arrival, transfer);
        else if (transfer)
            CheckPiece(arrival, *transfer);
        else
            FUZZ_CHECK(!ParseAirlinkHeader(arrival).has_value(), arrival);
    }
    return 0;
}
