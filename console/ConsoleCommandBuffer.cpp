#include "console/ConsoleCommandBuffer.h"

bool ConsoleCommandBuffer::append(const QByteArray &chunk, Outcome &out)
{
    if (buffer_.size() + chunk.size() > Limit) {
        buffer_.clear();
        out.overflow = true;
        return false;
    }
    buffer_ += chunk;
    return true;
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
        append(chunk, out);
    if (inCommand())
        append(chunk, out);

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
