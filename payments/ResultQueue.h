#pragma once
#include <QByteArray>
#include <QDateTime>
#include <array>
#include <optional>

// Gateway answers waiting for delivery to the vehicles' card terminals. Row 1 is the
// head and the only row ever sent; each answer goes out at most three times, one Timer1
// tick apart, unless the vehicle's acknowledgement removes it first. Lives in memory only.
class ResultQueue {
public:
    static constexpr int Rows = 500;
    static constexpr int Sends = 3;

    struct Row {
        QByteArray answer;  // empty: the row is free
        QByteArray vehicle;
        QByteArray sequence;
        QByteArray reference;
        QByteArray console;
        int sendsLeft = 0;
        bool isFree() const { return answer.isEmpty(); }
    };

    // Into the first free row from row 1 up; false (the answer dropped) when all are taken.
    bool QueueResult(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence,
                     const QByteArray &reference, const QByteArray &console);
    // Frees the highest-numbered row of that vehicle, if any.
    void RemoveQueuedResult(const QByteArray &vehicle);
    // One tick: the head row to send now with its sends left already counted down, or
    // nothing when the head was free (it is then removed). A head whose sends are used up
    // leaves the queue.
    std::optional<Row> TakeHeadForSending();

    const Row &row(int n) const { return rows_[size_t(n)]; }
    int usedRows() const;

private:
    void removeHead();
    std::array<Row, Rows + 1> rows_{};  // 1..500
};

// The reply message for the vehicle's terminal: seven header bytes (1, 80 + console digit,
// the vehicle number's two bytes, E0, 0, the text's length) and the text: response code,
// display text, reference, date, time, authorisation code, transaction id and the
// sequence character, joined by "^".
QByteArray BuildResultReply(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence,
                            const QByteArray &reference, const QByteArray &console, const QDateTime &now);
