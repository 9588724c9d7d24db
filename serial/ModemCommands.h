#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

struct ConnectionSettings;

// The 7300 modem's configuration commands, each introduced by DLE. Values are the stored
// setting texts; nothing is acknowledged by the modem.
namespace ModemCommand {
inline constexpr char DLE = 16;
inline constexpr char ESC = 27;

QByteArray Ptt(const QString &air);            // DLE "PTT=" value LF CR
QByteArray Cor(const QString &cor);            // DLE "COR=" value LF CR
QByteArray Console(const QString &consoleNum); // DLE "CON=" trimmed value CR
QByteArray Delay(const QString &pttDelay);     // DLE "delay" value CR
QByteArray Speed(const QString &speed);        // DLE "SPD=" first two characters LF CR
QByteArray Trunk(const QString &trunking);     // DLE "trunk=" y for "Trunking", else n, CR
QByteArray Valid(bool ticked);                 // DLE "valid=" y/n CR
QByteArray Encode();                           // DLE "encode" LF CR: start the MSK test tone
QByteArray StopTone();                         // ESC alone
}  // namespace ModemCommand

// The startup sequence for one connection: PTT, COR, CON, delay, SPD, trunk.
QList<QByteArray> ModemParameterCommands(const ConnectionSettings &c);
