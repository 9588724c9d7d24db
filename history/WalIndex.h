#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The state of a history file's write-ahead log as its shared wal-index (the "-shm" file
// beside it) tells it, read without a lock: a torn read is refused or, at worst, delays a
// decision by one look.
struct WalState {
    unsigned char header[48] {};  // changes with every commit
    quint32 frames = 0;           // frames since the log last started over
    quint32 folded = 0;           // of which already folded into the file
    qint64 pageSize = 0;
    qint64 bytes() const { return qint64(frames) * pageSize; }
};

class WalIndex {
public:
    explicit WalIndex(const QString &databasePath);
    ~WalIndex();
    WalIndex(const WalIndex &) = delete;
    WalIndex &operator=(const WalIndex &) = delete;
    // False while the index does not exist yet or a read came torn.
    bool read(WalState &state);

private:
    QByteArray path_;
    int fd_ = -1;
};
