#include "core/IniFile.h"
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::load(int *garbage)
{
    lines_.clear();
    if (garbage)
        *garbage = 0;
    QFile file(path_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    parse(file.readAll(), garbage);
    return true;
}

// Settings files are UTF-8 when written here, but a hand-edited one may be in an 8-bit
// code page: a line that is not valid UTF-8 is read as Latin-1. Stateless, so that a line
// ending in an 8-bit letter ("Jos\xE9") is an error, not a sequence left waiting for more.
static QString DecodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

void IniFile::parse(const QByteArray &content, int *garbage)
{
    lines_.clear();
    int bad = 0;
    QString section;
    qsizetype pos = 0;
    while (pos < content.size()) {
        qsizetype nl = content.indexOf('\n', pos);
        Line line;
        if (nl < 0) {
            line.raw = content.mid(pos);
            pos = content.size();
        } else {
            line.raw = content.mid(pos, nl - pos);
            line.eol = "\n";
            pos = nl + 1;
        }
        // Only LF ends a line. A CR before it belongs to the end; a CR anywhere else,
        // even last in the file, is part of the line, so that a line written after it
        // starts on a line of its own.
        if (!line.eol.isEmpty() && line.raw.endsWith('\r')) {
            line.raw.chop(1);
            line.eol.prepend('\r');
        }
        const QString row = DecodeLine(line.raw);
        const QString t = row.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            line.kind = Line::Header;
            section = t.mid(1, t.size() - 2).trimmed();
            line.section = section;
        } else if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            line.kind = Line::Other;
        } else if (const qsizetype eq = row.indexOf(QLatin1Char('=')); eq > 0 && !row.left(eq).trimmed().isEmpty()) {
            line.kind = Line::Key;
            line.section = section;
            line.key = row.left(eq).trimmed();
            line.value = row.mid(eq + 1).trimmed();
        } else {
            ++bad;
        }
        lines_.append(line);
    }
    if (garbage)
        *garbage = bad;
}

QByteArray IniFile::serialize() const
{
    QByteArray out;
    for (const Line &line : lines_) {
        out += line.raw;
        out += line.eol;
    }
    return out;
}

bool IniFile::save(QString *error) const
{
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(serialize());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

int IniFile::findKey(const QString &section, const QString &key) const
{
    // The last occurrence wins, as a reader of the file would expect of a repeated key.
    for (int i = int(lines_.size()) - 1; i >= 0; --i) {
        const Line &l = lines_[i];
        if (l.kind == Line::Key && l.section.compare(section, Qt::CaseInsensitive) == 0
            && l.key.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const int i = findKey(section, key);
    if (i < 0)
        return std::nullopt;
    return lines_[i].value;
}

// New lines follow the file's own line ends.
QByteArray IniFile::newLineEnd() const
{
    for (const Line &l : lines_)
        if (!l.eol.isEmpty())
            return l.eol;
    return "\n";
}

IniFile::Line IniFile::keyLine(const QString &section, const QString &key, const QString &value) const
{
    Line line;
    line.kind = Line::Key;
    line.section = section;
    line.key = key;
    line.value = value;
    line.raw = (key + QLatin1Char('=') + value).toUtf8();
    line.eol = newLineEnd();
    return line;
}

bool IniFile::writableValue(const QString &value)
{
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'));
}

bool IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    if (!writableValue(value))
        return false;
    if (const int i = findKey(section, key); i >= 0) {
        if (lines_[i].value == value)
            return true;
        Line line = keyLine(lines_[i].section, lines_[i].key, value);
        line.eol = lines_[i].eol.isEmpty() ? newLineEnd() : lines_[i].eol;
        lines_[i] = line;
        return true;
    }
    const Line line = keyLine(section, key, value);
    // A last line without its end gets one before anything follows it.
    if (!lines_.isEmpty() && lines_.last().eol.isEmpty())
        lines_.last().eol = line.eol;
    // Append after the last line of the section, or a new section at the end.
    int lastOfSection = -1;
    bool inSection = false;
    for (int i = 0; i < lines_.size(); ++i) {
        const Line &l = lines_[i];
        if (l.kind == Line::Header)
            inSection = l.section.compare(section, Qt::CaseInsensitive) == 0;
        if (inSection && (l.kind != Line::Other || !l.raw.trimmed().isEmpty()))
            lastOfSection = i;
    }
    if (lastOfSection >= 0) {
        lines_.insert(lastOfSection + 1, line);
        return true;
    }
    if (!lines_.isEmpty() && !lines_.last().raw.trimmed().isEmpty()) {
        Line blank;
        blank.eol = line.eol;
        lines_.append(blank);
    }
    Line header;
    header.kind = Line::Header;
    header.section = section;
    header.raw = (QLatin1Char('[') + section + QLatin1Char(']')).toUtf8();
    header.eol = line.eol;
    lines_.append(header);
    lines_.append(line);
    return true;
}
