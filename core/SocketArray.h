#pragma once
#include "core/BatchSender.h"
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

// One TCP service as a numbered array: element 0 listens, element n (n >= 1) is one
// accepted connection that exists from its accept until it is destroyed. Events name the
// element. Data is 8-bit throughout: bytes in, bytes out, no text encoding.
class SocketArray : public QObject {
    Q_OBJECT
public:
    static constexpr int Connected = 7;
    // Unsent output kept for one connection before further sends are refused.
    static constexpr qint64 DefaultSendLimit = 4 * 1024 * 1024;
    // How long a connection the server ended may go on flushing its output to a peer that
    // does not read, before it is cut.
    static constexpr int DefaultCloseLingerMs = 30000;

    enum class SendResult { Sent, NotConnected, OverLimit };

    explicit SocketArray(const QString &name, QObject *parent = nullptr);
    ~SocketArray() override;

    // Element 0. A taken or invalid port leaves the listener down and returns false.
    bool listen(int port);
    bool listen(const QString &portText);
    void stopListening();
    bool isListening() const;
    int port() const;

    // A pending request not accepted by the connectionRequest handlers is refused.
    bool accept(int n, quintptr requestId);
    bool exists(int n) const { return elements_.contains(n); }
    QList<int> elements() const;  // in ascending order

    QByteArray getData(int n);
    // Whether more of what the peer sent is waiting, read or not yet read from the system.
    bool morePending(int n) const;
    // Queues the bytes; what a connection was sent in one turn of the event loop leaves in
    // one write as the turn ends (flushPending), not one write per send.
    SendResult sendData(int n, const QByteArray &data);
    // Writes every queued output now. Runs by itself before the event loop waits again.
    void flushPending();
    int state(int n) const;
    qint64 bytesToWrite(int n) const;
    QString peerAddress(int n) const;
    // Ends the connection; no close event follows. Output already queued is still sent.
    void close(int n);
    void destroy(int n);

    void setSendLimit(qint64 bytes) { sendLimit_ = bytes; }
    // At most this many received bytes are held for a connection (0: no bound of its own);
    // what the peer sends beyond waits in the system until the data is fetched. Applies to
    // connections accepted from then on.
    void setReadBufferSize(qint64 bytes) { readBufferSize_ = bytes; }
    void setCloseLinger(int ms) { closeLingerMs_ = ms; }
    qint64 sendLimit() const { return sendLimit_; }

    static QString localIP();
    static QString localHostName();

    // For tests: raise an error event on element n as the socket layer would.
    void raiseError(int n, int number, const QString &description);

Q_SIGNALS:
    void connectionRequest(quintptr requestId);
    void dataArrival(int n, qint64 bytes);
    void closed(int n);
    void error(int n, int number, const QString &description);
    // The connection's unsent output went over the limit; sends are refused until it drains.
    void sendLimitReached(int n);
    // Some of the connection's unsent output was written to the network.
    void outputWritten(int n);

private:
    struct Element {
        QPointer<QTcpSocket> socket;
        // The socket's read notifier, whose events this array serves itself (readArrived).
        QPointer<QSocketNotifier> reader;
        QByteArray inbox;        // read from the system, not yet fetched
        QByteArray outbox;       // sent this turn, not yet written
        qint64 readLimit = 0;    // the inbox's bound (0: none)
        bool open = true;        // connected, as the socket's own events tell it
        bool backlog = false;    // output waits in the socket's own buffer
        bool readPaused = false; // the inbox is full: reading waits for the next fetch
        bool overLimit = false;
        bool reset = false;  // the peer reset the connection: its end is an error, not a close
    };
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool readArrived(int n, Element &e, QSocketNotifier *notifier);
    void detachReader(Element &e);
    void onNewConnection();
    void attach(int n, QTcpSocket *s);
    void flushElement(Element &e);
    bool readyToSend(Element &e);  // false: nothing for the kernel now (none, closed, or queued behind)
    void sent(Element &e, ssize_t result);
    static qint64 socketBacklog(Element &e);
    bool owns(int n, const QTcpSocket *s) const;

    QTcpServer *server_;
    QHash<int, Element> elements_;
    QHash<const QObject *, int> readers_;  // read notifier -> element
    QByteArray readScratch_;              // one read's landing place, reused
    QHash<quintptr, QPointer<QTcpSocket>> pending_;
    quintptr nextRequest_ = 1;
    QList<int> dirty_;  // elements with output in their outbox
    std::vector<BatchSender::Item> batch_;  // one flush's sends, reused
    std::vector<Element *> batchElements_;
    QTimer *flushTimer_;
    qint64 sendLimit_ = DefaultSendLimit;
    qint64 readBufferSize_ = 0;
    int closeLingerMs_ = DefaultCloseLingerMs;
};

// The numbers used for socket errors in log lines.
int SocketErrorNumber(int qtSocketError);
inline constexpr int ConnectionResetError = 10054;
