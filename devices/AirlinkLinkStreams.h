#pragma once
#include "devices/AirlinkMessages.h"
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <deque>
#include <memory>

class QFile;
class SocketArray;

// Finished Airlink files on their way to the link clients. Each client has its own queue
// of files, read from disk a chunk at a time as that client's socket drains, so what waits
// in memory for one client stays small whatever the size of the files. A queued file is
// held open: its working file may be deleted as soon as it was handed over.
class AirlinkLinkStreams : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kChunk = 64 * 1024;
    // Unsent output a client may have before the next chunk is read for it.
    static constexpr qint64 kWindow = 128 * 1024;
    // Files a client may have waiting; one more means it has stopped reading.
    static constexpr int kMaxQueuedFiles = 16;

    explicit AirlinkLinkStreams(SocketArray &clients, QObject *parent = nullptr);
    ~AirlinkLinkStreams() override;

    // Queues "$" padded identifier "$" and the converted content of the open file for
    // client n and starts sending it. False, queuing nothing, when the client is already
    // behind by more than its socket's send bound (or by too many files): it must go.
    bool queue(int n, const std::shared_ptr<QFile> &file, const QByteArray &padded, char kind);
    // Forgets what client n still had to get (it closed or was cut).
    void drop(int n);
    // Bytes of earlier files client n has not yet received: its unsent output and the
    // unread rest of its queued files.
    qint64 backlog(int n) const;
    int queuedFiles(int n) const;

private:
    struct Pending {
        std::shared_ptr<QFile> file;
        qint64 size = 0;    // of the file when it was queued
        qint64 offset = 0;  // read so far for this client
        QByteArray prefix;  // sent before the first chunk, then cleared
        AirlinkContentConverter converter;
    };
    using Queue = std::deque<Pending>;
    void pump(int n);

    SocketArray &clients_;
    QHash<int, Queue> queues_;
};
