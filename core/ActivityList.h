#pragma once
#include <QObject>
#include <QString>
#include <QByteArray>
#include <deque>

// One line of traffic shows at most this many characters of what arrived; the rest is
// replaced by a mark naming the line's full length, so a peer that sends megabytes in one
// go costs the lists (and the consoles that echo them) a bounded amount.
inline constexpr qsizetype MaxLineChars = 512;
// The line as it is when it fits, else its first MaxLineChars characters followed by
// "... [cut, N bytes]" (N the length of the whole line: one byte per character).
QString CutLine(const QString &line);
QByteArray CutLine(const QByteArray &line);

// A list of text lines the operator window shows (one per source of traffic).
// Lines are 8-bit texts held as Latin-1 QStrings: each character is one byte 0..255.
class ActivityList : public QObject {
    Q_OBJECT
public:
    // maxLines 0 means no cap of its own; a capped list drops its oldest line on overflow.
    explicit ActivityList(const QString &name, const QString &caption, int maxLines = 0,
                          QObject *parent = nullptr);

    QString name() const { return objectName(); }
    QString caption() const { return caption_; }

    // Both cut an over-long line (CutLine).
    void add(const QString &line);          // appended at the bottom
    void insertFirst(const QString &line);  // put at the top (the error-log window's order)
    void clear();
    int count() const { return int(lines_.size()); }
    void removeFirst();
    const QString &line(int i) const { return lines_[size_t(i)]; }
    QString last() const { return lines_.empty() ? QString() : lines_.back(); }
    const std::deque<QString> &lines() const { return lines_; }
    int maxLines() const { return maxLines_; }

Q_SIGNALS:
    void lineAdded(const QString &line);
    void lineInsertedFirst(const QString &line);
    void firstRemoved();
    void lastRemoved();
    void cleared();

private:
    QString caption_;
    int maxLines_;
    std::deque<QString> lines_;
};
