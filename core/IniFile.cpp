#include "core/IniFile.h"
#include <QFile>
#include <QSaveFile>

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

void IniFile::parse(const QByteArray &content, int *garbage)
{
    lines_.clear();
    int bad = 0;
    QString section;
    // Settings files hold 8-bit text; UTF-8 is read as such when it is valid.
    const QString text = QString::fromUtf8(content);
    const QStringList rows = text.split(QLatin1Char('\n'));
    for (int i = 0; i < rows.size(); ++i) {
        QString row = rows[i];
        if (i == rows.size() - 1 && row.isEmpty())
            break;  // the file's final line end
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        Line line;
        line.raw = row;
        const QString t = row.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            line.kind = Line::Header;
            section = t.mid(1, t.size() - 2).trimmed();
            line.section = section;
        } else if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            line.kind = Line::Other;
        } else if (const int eq = row.indexOf(QLatin1Char('=')); eq > 0 && !row.left(eq).trimmed().isEmpty()) {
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
        out += line.raw.toUtf8();
        out += '\n';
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

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    Line line;
    line.kind = Line::Key;
    line.section = section;
    line.key = key;
    line.value = value;
    line.raw = key + QLatin1Char('=') + value;
    if (const int i = findKey(section, key); i >= 0) {
        if (lines_[i].value == value)
            return;
        line.key = lines_[i].key;
        line.raw = line.key + QLatin1Char('=') + value;
        lines_[i] = line;
        return;
    }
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
        return;
    }
    if (!lines_.isEmpty() && !lines_.last().raw.trimmed().isEmpty()) {
        Line blank;
        lines_.append(blank);
    }
    Line header;
    header.kind = Line::Header;
    header.section = section;
    header.raw = QLatin1Char('[') + section + QLatin1Char(']');
    lines_.append(header);
    lines_.append(line);
}
