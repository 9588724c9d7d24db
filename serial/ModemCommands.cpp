/*
 * Builds the byte strings of the modem's configuration commands. Each wrapper turns a stored
 * setting text into bytes and hands it to Command, which adds the DLE prefix, an optional LF and a
 * closing CR. ModemParameterCommands lists six of them in startup order; Valid, Encode and
 * StopTone are not in that list.
 */
#include "serial/ModemCommands.h"
#include "core/Conversions.h"
#include "core/Settings.h"

namespace ModemCommand {

static QByteArray Command(const char *name, const QByteArray &value, bool lineFeed)
{
    QByteArray c;
    c.append(DLE).append(name).append(value);
    if (lineFeed)
        c.append('\n');
    // append returns the same array, so CR is always the last byte, after the LF when there is
    // one.
    return c.append('\r');
}

QByteArray Ptt(const QString &air) { return Command("PTT=", Bytes(air), true); }
QByteArray Cor(const QString &cor) { return Command("COR=", Bytes(cor), true); }
QByteArray Console(const QString &consoleNum) { return Command("CON=", Bytes(consoleNum.trimmed()), false); }
QByteArray Delay(const QString &pttDelay) { return Command("delay", Bytes(pttDelay), false); }
// Only the first two characters are sent: "9600" becomes "SPD=96".
QByteArray Speed(const QString &speed) { return Command("SPD=", Bytes(speed.left(2)), true); }
QByteArray Trunk(const QString &trunking)
{
    // The comparison is exact and case-sensitive, so "trunking" or any other text sends n.
    return Command("trunk=", trunking == QLatin1String("Trunking") ? "y" : "n", false);
}
QByteArray Valid(bool ticked) { return Command("valid=", ticked ? "y" : "n", false); }
QByteArray Encode() { return Command("encode", QByteArray(), true); }
// A single ESC byte, with no DLE prefix and no CR.
QByteArray StopTone() { return QByteArray(1, ESC); }

}  // namespace ModemCommand

QList<QByteArray> ModemParameterCommands(const ConnectionSettings &c)
{
    using namespace ModemCommand;
    return {Ptt(c.air), Cor(c.cor), Console(c.consoleNum), Delay(c.pttDelay), Speed(c.speed), Trunk(c.trunking)};
}
