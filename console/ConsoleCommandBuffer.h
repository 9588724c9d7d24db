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
    // The buffer never holds more than this. What a longer command brings beyond it is
    // dropped, and the command is still answered when its Enter comes: the interpreter
    // reads only the first few bytes, so the answer is the one the whole text would get.
    static constexpr qsizetype Limit = 1024;

    struct Outcome {
        QByteArray command;     // a complete command to run (empty: none)
        bool cancel = false;    // ESC: every echo goes off
    };

    // Takes one received chunk and says what the console has to do about it.
    Outcome feed(const QByteArray &chunk);

    const QByteArray &text() const { return buffer_; }
    void clear() { buffer_.clear(); }

private:
    bool inCommand() const { return buffer_.startsWith(DLE); }
    // Appends as much of the chunk as fits under Limit.
    void append(const QByteArray &chunk);

    QByteArray buffer_;
};
