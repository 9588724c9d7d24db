#include "serial/SerialService.h"
#include "core/CoreState.h"

SerialService::SerialService(CoreState &core)
    : QObject(&core), core_(core), connections_(core, this), receiver_(core, connections_, txQueue_, this)
{
    txQueue_.isTransmitter = [this](int k) {
        const qint16 type = connections_.ConnectionTypeOf(k);
        return type == ModemBiDirectional || type == ModemTxOnly;
    };
    txQueue_.writeToPort = [this](int k, const QByteArray &bytes) { core_.MSComm1.write(k, bytes); };
    connect(&core.MSComm1, &SerialArray::portLost, this, &SerialService::onPortLost);
    connect(&core.MSComm1, &SerialArray::writeLimitReached, this, &SerialService::onWriteLimitReached);
}

// Once per episode: the port stopped taking output. Writes to it are dropped until it
// drains; every other port is served as usual.
void SerialService::onWriteLimitReached(int n)
{
    core_.errorLog.LogFailure(QStringLiteral("RS-232 MSComm1 Connection #") + QString::number(n)
                              + QStringLiteral(" not draining, output dropped"));
}

// The element has closed the port already; the poll simply finds nothing more there.
void SerialService::onPortLost(int n, const QString &description)
{
    core_.errorLog.LogFailure(QStringLiteral("RS-232 MSComm1 Connection #") + QString::number(n)
                              + QStringLiteral(" lost: ") + description);
}
