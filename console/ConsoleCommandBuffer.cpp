#include "console/ConsoleCommandBuffer.h"

void ConsoleCommandBuffer::append(const QByteArray &chunk)
{
    const qsizetype room = Limit - buffer_.size();
    if (room > 0)
        buffer_.append(chunk.constData(), qMin(room, chunk.size()));
}

ConsoleCommandBuffer::Outcome ConsoleCommandBuffer::feed(const QByteArray &chunk)
{
    Outcome out;
    if (chunk.isEmpty())
        return out;
    const char first = chunk.front();

    // A chunk opening with DLE lands twice (here and just below): a lone Ctrl-P leaves
    // DLE DLE, which is why a command word starts at the third byte.
    if (first == DLE)
        append(chunk);
    if (inCommand())
        append(chunk);

    if (first == CR) {
        if (inCommand())
            out.command = buffer_;
        buffer_.clear();
    }
    if (first == ESC) {
        out.cancel = true;
        buffer_.clear();
    }
    return out;
}
