// The settings file reader: a hand-edited file is read, one key is stored, the file is
// written and read again. Every line the server did not change comes back byte for byte,
// and every other key keeps its value. The first chunk of the input is the file; an
// optional second chunk picks the section (byte 1), the key (byte 2) and the value (rest).
#include "FuzzKit.h"
#include "core/IniFile.h"
#include <QStringDecoder>

namespace {

QList<QByteArray> Seeds()
{
    using fuzzkit::Join;
    const QByteArray site = "; site notes \xE9t\xE9\r\n"
                            "[Settings]\r\n"
                            "ComPort3=2\r\n"
                            "Baud3 = 9600,N,8,1\r\n"
                            "Vendor_Thing=keep me\r\n"
                            "this line is garbage\r\n"
                            "\r\n"
                            "[Other]\r\n"
                            "Key=1\r\n";
    return {
        site,
        Join({site, QByteArray("\x01\x05") + "4800,E,7,2"}),
        Join({site, QByteArray("\x02\x00") + "6000"}),
        "\xEF\xBB\xBF[Network]\r\nCLI1_Socket=6000\r\n",
        "[Settings]\nBaud=9600\r",  // a last line ended by a lone CR
        "[Settings]\nBaud=9600",
        Join({"[A]\nk=1\n[a]\nK=2\n", QByteArray("\x00\x00") + "3"}),
        "key before any section=1\n[S]\n  spaced key  =  spaced value  \n#comment\n;other\n[S]\nkey=2\n",
        Join({"[Network]\r\nCLI1_Socket=6000", QByteArray("\x03\x03") + "/tmp/a"}),
    };
}

QString DecodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

struct Names {
    QStringList sections;
    QStringList keys;
    QList<std::pair<QString, QString>> pairs;  // each key under the section it stands in
};

// Sections and keys as a reader of the file sees them. A name read wrongly costs nothing
// but a check: it is absent before and after.
Names NamesIn(const QByteArray &file)
{
    Names names;
    QString section;
    for (const QByteArray &raw : file.split('\n')) {
        const QString row = DecodeLine(raw.endsWith('\r') ? raw.chopped(1) : raw);
        const QString t = row.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')) && t.size() >= 2) {
            section = t.mid(1, t.size() - 2).trimmed();
            names.sections << section;
        } else if (const qsizetype eq = row.indexOf(QLatin1Char('=')); eq > 0 && !row.left(eq).trimmed().isEmpty()) {
            const QString key = row.left(eq).trimmed();
            names.pairs.append({section, key});
            // The server stores only its own keys, and none of them starts like a header or
            // a comment (a key "[x" with the value "y]" would write a header line).
            if (key.front() != QLatin1Char('[') && key.front() != QLatin1Char(';') && key.front() != QLatin1Char('#'))
                names.keys << key;
        }
    }
    names.sections << QString() << QStringLiteral("Settings") << QStringLiteral("Network");
    names.keys << QStringLiteral("Port") << QStringLiteral("Baud");
    names.sections.removeDuplicates();
    names.keys.removeDuplicates();
    for (const QString &s : {QStringLiteral("Settings"), QStringLiteral("Network")})
        for (const QString &k : {QStringLiteral("Port"), QStringLiteral("Baud")})
            names.pairs.append({s, k});
    return names;
}

bool Same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArrayView> chunks = fuzzkit::Chunks(QByteArrayView(data, qsizetype(size)));
    const QByteArray file = fuzzkit::Bytes(chunks[0]);
    IniFile before;
    before.parse(file);
    FUZZ_CHECK(before.serialize() == file, file);

    const Names names = NamesIn(file);
    QString section = QStringLiteral("Settings"), key = QStringLiteral("Port"), value = QStringLiteral("7");
    if (chunks.size() > 1 && chunks[1].size() >= 2) {
        section = names.sections[quint8(chunks[1][0]) % names.sections.size()];
        key = names.keys[quint8(chunks[1][1]) % names.keys.size()];
        // A value the server stores: one line, no spaces around it (they are not kept).
        value = QString::fromLatin1(chunks[1].sliced(2).toByteArray()).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        value = value.trimmed();
    }

    IniFile after = before;
    after.setValue(section, key, value);
    const QByteArray written = after.serialize();
    IniFile reread;
    reread.parse(written);
    FUZZ_CHECK(reread.serialize() == written, written);
    FUZZ_CHECK(reread.value(section, key) == value, written);
    for (const auto &[s, k] : names.pairs)
        if (!(Same(s, section) && Same(k, key)))
            FUZZ_CHECK(reread.value(s, k) == before.value(s, k), written);
    return 0;
}
