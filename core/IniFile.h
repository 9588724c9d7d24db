#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// A hand-editable INI file: "[Section]" headers and "key=value" lines. Values are plain
// texts ("9600,N,8,1" stays that text). Every line the server did not change (comments,
// unknown keys, lines it cannot read) is written back byte for byte, with its own line
// end, so a file saved by another editor or in another code page is not disturbed.
// Writes replace the file atomically, so a crash never leaves a torn file.
class IniFile {
public:
    explicit IniFile(QString path = {});

    // Reads the file. A missing file is an empty store; false when it exists but cannot
    // be read. `garbage` receives the number of lines that are neither headers, keys,
    // comments nor blank.
    bool load(int *garbage = nullptr);
    // Parses bytes as if they were the file's content (no file access).
    void parse(const QByteArray &content, int *garbage = nullptr);
    bool save(QString *error = nullptr) const;
    QByteArray serialize() const;

    std::optional<QString> value(const QString &section, const QString &key) const;
    // Sets the value in memory; save() writes it. Setting the value a key already holds
    // leaves its line untouched. A value holding CR or LF would end its line and start
    // another (a new key, a new section): refused, false, nothing changed.
    bool setValue(const QString &section, const QString &key, const QString &value);
    static bool writableValue(const QString &value);

    QString path() const { return path_; }

private:
    struct Line {
        QByteArray raw;    // the line's bytes without its end, kept unless the value changed
        QByteArray eol;    // "\n", "\r\n" or empty for a last line without an LF
        QString section;   // header lines: the section name
        QString key;       // key lines: the key
        QString value;
        enum Kind { Other, Header, Key } kind = Other;
    };
    int findKey(const QString &section, const QString &key) const;
    QByteArray newLineEnd() const;
    Line keyLine(const QString &section, const QString &key, const QString &value) const;

    QString path_;
    QList<Line> lines_;
};
