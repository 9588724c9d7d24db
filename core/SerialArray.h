#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

class QSerialPort;

// Serial elements 1..16; element n serves serial connection n. Port number p (1..20)
// opens the device the lookup gives. Data is 8-bit: bytes in, bytes out.
class SerialArray : public QObject {
    Q_OBJECT
public:
    static constexpr int Elements = 16;
    // Unsent output kept for one port before further writes are refused: a radio or line
    // that does not take what is written costs no more than this.
    static constexpr qint64 WriteLimit = 64 * 1024;
    // Received bytes held for one port; the rest waits in the system until read.
    static constexpr qint64 ReadLimit = 64 * 1024;
    using DeviceLookup = std::function<QString(int portNumber)>;

    explicit SerialArray(DeviceLookup lookup, QObject *parent = nullptr);
    ~SerialArray() override;

    bool isOpen(int n) const;
    // Opens with the port number and line settings set before; false with errorString set
    // when the port cannot be opened.
    bool open(int n);
    void close(int n);
    bool setPortNumber(int n, int portNumber);
    int portNumber(int n) const;
    // "9600,N,8,1": speed, parity letter, data bits, stop bits. False when unreadable.
    bool setLineSettings(int n, const QString &settings);
    QString lineSettings(int n) const;
    QString deviceName(int n) const;
    QString errorString(int n) const;

    // Bytes received and not yet read; 0 for a closed port.
    qint64 bytesWaiting(int n) const;
    // The next received character; empty when none waits.
    QByteArray read(int n);
    QByteArray readAll(int n);
    // False for a closed port, and for a write that would take the port's unsent output
    // past WriteLimit (refused whole; writes go on once half of it has drained).
    bool write(int n, const QByteArray &bytes);
    qint64 bytesToWrite(int n) const;

    static bool parseLineSettings(const QString &text, qint32 *baud, int *parity, int *dataBits, int *stopBits);

Q_SIGNALS:
    void dataWaiting(int n);
    // The device went away while open (a USB adapter unplugged); the port is closed.
    void portLost(int n, const QString &description);
    // A write was refused for the unsent-output bound: once until the port drains again.
    void writeLimitReached(int n);

private:
    struct Element {
        QSerialPort *port = nullptr;
        int portNumber = 1;
        QString settings = QStringLiteral("9600,N,8,1");
        QString error;
        bool losing = false;  // the device went away; closing is under way
        bool overLimit = false;  // writes refused until the output drains
    };
    bool valid(int n) const { return n >= 1 && n <= Elements; }
    DeviceLookup lookup_;
    std::array<Element, Elements + 1> elements_;
};
