#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// A hand-editable INI file: "[Section]" headers and "key=value" lines. Values are plain
// texts ("9600,N,8,1" stays that text). Every line the server did not change, comments,
// unknown keys and lines it cannot read, is kept as it was. Writes replace the file
// atomically, so a crash never leaves a torn file.
class IniFile {
public:
    explicit IniFile(QString path = {});

    // Reads the file. A missing file is an empty store; false when it exists but cannot
    // be read. `garbage` receives the number of lines that are neither headers, keys,
    // comments nor blank.
    bool load(int *garbage = nullptr);
    // Parses text as if it were the file's content (no file access).
    void parse(const QByteArray &content, int *garbage = nullptr);
    bool save(QString *error = nullptr) const;
    QByteArray serialize() const;

    std::optional<QString> value(const QString &section, const QString &key) const;
    // Sets the value in memory; save() writes it.
    void setValue(const QString &section, const QString &key, const QString &value);

    QString path() const { return path_; }

private:
    struct Line {
        QString raw;       // kept verbatim unless the value changed
        QString section;   // header lines: the section name
        QString key;       // key lines: the key
        QString value;
        enum Kind { Other, Header, Key } kind = Other;
    };
    int findKey(const QString &section, const QString &key) const;

    QString path_;
    QList<Line> lines_;
};
