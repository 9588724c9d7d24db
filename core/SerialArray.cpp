/*
 * Drives up to 16 serial ports through QSerialPort, one Element per index 1..16 with slot 0
 * unused. The port number and line settings are stored first and applied by open, which creates
 * the QSerialPort on first use and wires its signals once; later opens reuse it. Reads and writes
 * check isOpen, so a closed or vanishing port gives empty reads and refused writes. Output is
 * bounded per port by an overLimit flag that write sets and that the next write or bytesWritten
 * clears. A lost device becomes one portLost after a queued close.
 */
#include "core/SerialArray.h"
#include <QSerialPort>

SerialArray::SerialArray(DeviceLookup lookup, QObject *parent)
    : QObject(parent), lookup_(std::move(lookup))
{
    setObjectName(QStringLiteral("MSComm1"));
}

SerialArray::~SerialArray() = default;

bool SerialArray::isOpen(int n) const
{
    if (!valid(n))
        return false;
    const Element &e = elements_[size_t(n)];
    // A port whose device is going away counts as closed even before the queued close runs, so
    // reads and writes stop at once.
    return e.port && e.port->isOpen() && !e.losing;
}

// Needs exactly four comma fields, each trimmed, and takes the parity letter in either case: "
// 19200, e ,7,2" gives 19200, EvenParity, 7 and TwoStop. The outputs are written only after every
// field has passed, so on false none is touched; null output pointers are skipped.
bool SerialArray::parseLineSettings(const QString &text, qint32 *baud, int *parity, int *dataBits, int *stopBits)
{
    const QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 4)
        return false;
    bool ok = false;
    const int b = f[0].trimmed().toInt(&ok);
    // Any positive integer is accepted as speed; whether the device supports it shows only when it
    // is applied.
    if (!ok || b <= 0)
        return false;
    const QString p = f[1].trimmed().toUpper();
    int par;
    if (p == QLatin1String("N")) par = QSerialPort::NoParity;
    else if (p == QLatin1String("E")) par = QSerialPort::EvenParity;
    else if (p == QLatin1String("O")) par = QSerialPort::OddParity;
    else if (p == QLatin1String("M")) par = QSerialPort::MarkParity;
    else if (p == QLatin1String("S")) par = QSerialPort::SpaceParity;
    else return false;
    const int d = f[2].trimmed().toInt(&ok);
    if (!ok || d < 5 || d > 8)
        return false;
    const QString s = f[3].trimmed();
    int stop;
    if (s == QLatin1String("1")) stop = QSerialPort::OneStop;
    else if (s == QLatin1String("1.5")) stop = QSerialPort::OneAndHalfStop;
    else if (s == QLatin1String("2")) stop = QSerialPort::TwoStop;
    else return false;
    if (baud) *baud = b;
    if (parity) *parity = par;
    if (dataBits) *dataBits = d;
    if (stopBits) *stopBits = stop;
    return true;
}

bool SerialArray::setPortNumber(int n, int portNumber)
{
    if (!valid(n) || portNumber < 1 || portNumber > 20) {
        // An index outside 1..16 has no element to hold the error text, so only a valid index
        // records it.
        if (valid(n))
            elements_[size_t(n)].error = QStringLiteral("Invalid port number");
        return false;
    }
    // Only stored; the next open uses it to look up the device.
    elements_[size_t(n)].portNumber = portNumber;
    return true;
}

int SerialArray::portNumber(int n) const { return valid(n) ? elements_[size_t(n)].portNumber : 0; }

bool SerialArray::setLineSettings(int n, const QString &settings)
{
    if (!valid(n))
        return false;
    Element &e = elements_[size_t(n)];
    qint32 baud; int parity, data, stop;
    if (!parseLineSettings(settings, &baud, &parity, &data, &stop)) {
        e.error = QStringLiteral("Invalid line settings \"%1\"").arg(settings);
        return false;
    }
    // The text is stored before it is applied, so on a closed port it simply waits for the next
    // open.
    e.settings = settings;
    if (e.port && e.port->isOpen()) {
        // The && chain stops at the first setter that fails, and the port's own error text is
        // kept.
        bool ok = e.port->setBaudRate(baud) && e.port->setParity(QSerialPort::Parity(parity))
                  && e.port->setDataBits(QSerialPort::DataBits(data)) && e.port->setStopBits(QSerialPort::StopBits(stop));
        if (!ok) {
            e.error = e.port->errorString();
            return false;
        }
    }
    return true;
}

QString SerialArray::lineSettings(int n) const { return valid(n) ? elements_[size_t(n)].settings : QString(); }
QString SerialArray::deviceName(int n) const { return valid(n) && lookup_ ? lookup_(elements_[size_t(n)].portNumber) : QString(); }
QString SerialArray::errorString(int n) const { return valid(n) ? elements_[size_t(n)].error : QString(); }

bool SerialArray::open(int n)
{
    if (!valid(n))
        return false;
    Element &e = elements_[size_t(n)];
    if (e.port && e.port->isOpen()) {
        e.error = QStringLiteral("Port already open");
        return false;
    }
    // The port and its three connections are made once per element, so reopening never connects a
    // handler twice.
    if (!e.port) {
        e.port = new QSerialPort(this);
        // Caps what QSerialPort buffers on its side; further input stays with the system until
        // read.
        e.port->setReadBufferSize(ReadLimit);
        // Each handler captures its n by value, and elements_ is a fixed array, so the element
        // reference each one takes stays valid.
        connect(e.port, &QSerialPort::readyRead, this, [this, n] { Q_EMIT dataWaiting(n); });
        connect(e.port, &QSerialPort::bytesWritten, this, [this, n] {
            Element &el = elements_[size_t(n)];
            // Clears the flag once unsent output falls under 32768 bytes, so writes can resume
            // without waiting for a write call to notice.
            if (el.overLimit && el.port->bytesToWrite() < WriteLimit / 2)
                el.overLimit = false;
        });
        connect(e.port, &QSerialPort::errorOccurred, this, [this, n](QSerialPort::SerialPortError err) {
            // A vanished device (an unplugged USB adapter, a closed pseudo-terminal) shows
            // as a resource or read error that repeats on every event until the port is
            // closed. Close it once, after the port's own handler has returned.
            Element &el = elements_[size_t(n)];
            // Only resource and read errors on a port still open and not already going away start
            // the close, so repeated error events produce one portLost.
            if ((err != QSerialPort::ResourceError && err != QSerialPort::ReadError) || !el.port
                || !el.port->isOpen() || el.losing)
                return;
            el.losing = true;
            el.error = el.port->errorString();
            // Queued so the close happens after QSerialPort's own error handling has returned.
            QMetaObject::invokeMethod(this, [this, n] {
                Element &gone = elements_[size_t(n)];
                // close() clears losing, so a port closed on purpose in the meantime gets no
                // portLost.
                if (!gone.losing)
                    return;
                gone.losing = false;
                if (gone.port && gone.port->isOpen())
                    gone.port->close();
                Q_EMIT portLost(n, gone.error);
            }, Qt::QueuedConnection);
        });
    }
    qint32 baud; int parity, data, stop;
    if (!parseLineSettings(e.settings, &baud, &parity, &data, &stop)) {
        e.error = QStringLiteral("Invalid line settings \"%1\"").arg(e.settings);
        return false;
    }
    // With no lookup the device name is empty, and the open below then fails with the port's error
    // text.
    e.port->setPortName(deviceName(n));
    e.port->setBaudRate(baud);
    e.port->setParity(QSerialPort::Parity(parity));
    e.port->setDataBits(QSerialPort::DataBits(data));
    e.port->setStopBits(QSerialPort::StopBits(stop));
    // Flow control is always off, whatever the line settings say.
    e.port->setFlowControl(QSerialPort::NoFlowControl);
    if (!e.port->open(QIODevice::ReadWrite)) {
        e.error = e.port->errorString();
        return false;
    }
    // A new session starts with no stale error and no carried-over write refusal.
    e.error.clear();
    e.overLimit = false;
    return true;
}

void SerialArray::close(int n)
{
    if (!valid(n))
        return;
    Element &e = elements_[size_t(n)];
    e.losing = false;  // closed on purpose: no lost event follows
    if (e.port && e.port->isOpen()) {
        // Writes are handed to the device on the next event-loop turn; a command written just
        // before a reopen would otherwise be dropped with the port's buffer.
        e.port->flush();
        e.port->close();
    }
}

qint64 SerialArray::bytesWaiting(int n) const
{
    return isOpen(n) ? elements_[size_t(n)].port->bytesAvailable() : 0;
}

QByteArray SerialArray::read(int n)
{
    // Reads a single byte; callers loop with bytesWaiting to take more.
    return isOpen(n) ? elements_[size_t(n)].port->read(1) : QByteArray();
}

QByteArray SerialArray::readAll(int n)
{
    return isOpen(n) ? elements_[size_t(n)].port->readAll() : QByteArray();
}

// With WriteLimit at 65536: when 60000 bytes are unsent, a 6000-byte write would reach 66000 and
// is refused whole. overLimit is set and writeLimitReached is emitted once. Every later write is
// then refused until unsent output falls under 32768.
bool SerialArray::write(int n, const QByteArray &bytes)
{
    if (!isOpen(n))
        return false;
    Element &e = elements_[size_t(n)];
    const qint64 unsent = e.port->bytesToWrite();
    if (e.overLimit && unsent < WriteLimit / 2)
        e.overLimit = false;
    if (e.overLimit)
        return false;
    if (unsent + bytes.size() > WriteLimit) {
        e.overLimit = true;
        Q_EMIT writeLimitReached(n);
        return false;
    }
    // True only when QSerialPort took every byte into its output buffer.
    return e.port->write(bytes) == bytes.size();
}

qint64 SerialArray::bytesToWrite(int n) const
{
    return isOpen(n) ? elements_[size_t(n)].port->bytesToWrite() : 0;
}
