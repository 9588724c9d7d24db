/*
 * Checks the exact bytes that each ModemCommand builder returns and the ordered list that
 * ModemParameterCommands builds from default ConnectionSettings. Each expected value is a byte
 * literal compared whole, so any change to a prefix, a line ending or a value format fails here.
 */
#include "core/Settings.h"
#include "serial/ModemCommands.h"
#include <gtest/gtest.h>

namespace {

TEST(ModemCommands, BytesOfEachCommand)
{
    using namespace ModemCommand;
    // Builders do not copy their input verbatim: Console(" 12 ") gives CON=12 without the spaces,
    // and Speed("2400") gives SPD=24. Some literals are split, as in "\x10" "COR...", because a
    // hex escape swallows every following hex digit and C, c, d and e are hex digits.
    const struct { QByteArray got, want; } cases[] = {
        {Ptt(QStringLiteral("LO")), "\x10PTT=LO\n\r"},
        {Cor(QStringLiteral("HI")), "\x10" "COR=HI\n\r"},
        {Console(QStringLiteral(" 12 ")), "\x10" "CON=12\r"},
        {Delay(QStringLiteral("25")), "\x10" "delay25\r"},
        {Speed(QStringLiteral("2400")), "\x10SPD=24\n\r"},
        {Trunk(QStringLiteral("Trunking")), "\x10trunk=y\r"},
        {Trunk(QStringLiteral("Conv.")), "\x10trunk=n\r"},
        {Valid(true), "\x10valid=y\r"},
        {Valid(false), "\x10valid=n\r"},
        {Encode(), "\x10" "encode\n\r"},
        {StopTone(), "\x1b"},
    };
    // The failure message prints the expected bytes in hex, because the control bytes would not
    // show up as text.
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.want.toHex().constData();
}

TEST(ModemCommands, DefaultsGiveTheStartupSequence)
{
    // A default-constructed ConnectionSettings is enough to get the full startup sequence of six
    // commands, in the order that the list below fixes.
    const QList<QByteArray> got = ModemParameterCommands(ConnectionSettings{});
    const QList<QByteArray> want = {"\x10PTT=HI\n\r", "\x10" "COR=HI\n\r", "\x10" "CON=1\r",
                                    "\x10" "delay05\r", "\x10SPD=12\n\r", "\x10trunk=n\r"};
    EXPECT_EQ(got, want);
}

}  // namespace
