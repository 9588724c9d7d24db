#include "devices/AirlinkLinkStreams.h"
#include "core/SocketArray.h"
#include <QFile>

AirlinkLinkStreams::AirlinkLinkStreams(SocketArray &clients, QObject *parent) : QObject(parent), clients_(clients)
{
    connect(&clients_, &SocketArray::outputWritten, this, &AirlinkLinkStreams::pump);
}

AirlinkLinkStreams::~AirlinkLinkStreams() = default;

qint64 AirlinkLinkStreams::backlog(int n) const
{
    qint64 behind = clients_.bytesToWrite(n);
    auto it = queues_.constFind(n);
    if (it != queues_.constEnd())
        for (const Pending &p : *it)
            behind += p.size - p.offset;
    return behind;
}

int AirlinkLinkStreams::queuedFiles(int n) const
{
    auto it = queues_.constFind(n);
    return it == queues_.constEnd() ? 0 : int(it->size());
}

bool AirlinkLinkStreams::queue(int n, const std::shared_ptr<QFile> &file, const QByteArray &padded, char kind)
{
    if (backlog(n) > clients_.sendLimit() || queuedFiles(n) >= kMaxQueuedFiles)
        return false;
    queues_[n].push_back(Pending{file, file->size(), 0, '$' + padded + '$', AirlinkContentConverter(kind)});
    pump(n);
    return true;
}

void AirlinkLinkStreams::drop(int n) { queues_.remove(n); }

void AirlinkLinkStreams::pump(int n)
{
    // Chunks go out while the client keeps up; once its unsent output reaches the window,
    // the socket's next write (outputWritten) brings us back. The queue is looked up again
    // on every round: sending may end the connection.
    for (;;) {
        auto it = queues_.find(n);
        if (it == queues_.end())
            return;
        if (it->empty()) {
            queues_.erase(it);
            return;
        }
        if (clients_.bytesToWrite(n) >= kWindow)
            return;
        Pending &p = it->front();
        QByteArray out;
        out.swap(p.prefix);
        QByteArray chunk;
        if (p.offset < p.size && p.file->seek(p.offset))
            chunk = p.file->read(qMin<qint64>(kChunk, p.size - p.offset));
        if (chunk.isEmpty()) {
            p.converter.finish(out);  // the end, or a file that can no longer be read
            it->pop_front();
        } else {
            p.offset += chunk.size();
            p.converter.feed(chunk, out);
        }
        if (!out.isEmpty() && clients_.sendData(n, out) != SocketArray::SendResult::Sent) {
            queues_.remove(n);
            return;
        }
        // Straight to the kernel when it has room, so the window measures what really waits.
        clients_.flushPending();
    }
}
