#pragma once
#include <QObject>
#include <QString>
#include <deque>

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
