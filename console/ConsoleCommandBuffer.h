#pragma once
#include <QByteArray>

// The one command buffer shared by every console connection. Terminals send each key as
// it is typed: Ctrl-P (DLE) opens a command, the keys that follow are collected, Enter (CR)
// runs it and ESC cancels every echo. Only the first byte of a received chunk counts, so a
// whole command arriving in one chunk is collected but never run.
class ConsoleCommandBuffer {
public:
    static constexpr char DLE = 0x10;
    static constexpr char CR = 0x0D;
    static constexpr char ESC = 0x1B;
    // The buffer never holds more than this; a longer command is dropped.
    static constexpr qsizetype Limit = 1024;

    struct Outcome {
        bool overflow = false;  // the command grew past Limit and was dropped
        QByteArray command;     // a complete command to run (empty: none)
        bool cancel = false;    // ESC: every echo goes off
    };

    // Takes one received chunk and says what the console has to do about it.
    Outcome feed(const QByteArray &chunk);

    const QByteArray &text() const { return buffer_; }
    void clear() { buffer_.clear(); }

private:
    bool inCommand() const { return buffer_.startsWith(DLE); }
    // Appends, or drops the whole command when it would pass Limit; false when dropped.
    bool append(const QByteArray &chunk, Outcome &out);

    QByteArray buffer_;
};
