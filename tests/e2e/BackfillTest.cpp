// The back-fill listener of the real binary, replaying a history the test wrote.
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <gtest/gtest.h>

using namespace testkit;

TEST(BackfillServer, ReplaysAStoredHistoryAndContinuesItsPointerAboveIt)
{
    // The temporary config and data folders keep the test's settings and history apart from the
    // user's.
    TempXdg xdg;
    const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QByteArray todayText = QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy")).toLatin1();
    // There are 45 stored records, all dated today. Their pointers are today's date followed by a
    // six-digit number, ending at 000045.
    QList<StoredRecord> records = DayOfRecords(today, 45, todayText);
    // Control bytes, a high byte, a space and CR LF in one payload show the replay sends the data
    // byte for byte, with no text handling.
    records[7].data = QByteArray("\x00\x17\x74\x07\xff \n\r", 8);  // 8-bit payload comes back as stored
    ASSERT_TRUE(QDir().mkpath(xdg.paths().dataDir));
    ASSERT_TRUE(WriteHistoryRecords(xdg.paths().dataFile(QStringLiteral("history.db")), records));

    // The back-fill listener is expected one port above CLI1_Socket, so that port must be free
    // too.
    const int client = FreeClientPort();
    ASSERT_GT(client, 0);
    // The settings lag behind the table, as after a crash.
    xdg.writeSettings({{QStringLiteral("Network"),
                        {{QStringLiteral("CLI1_Socket"), QString::number(client)},
                         {QStringLiteral("CDPD1_Socket"), QString::number(FreePort())},
                         {QStringLiteral("FS_Socket"), QString::number(FreePort())},
                         {QStringLiteral("THRD_Socket"), QString::number(FreePort())},
                         {QStringLiteral("Airlink_Socket"), QString::number(FreePort())},
                         {QStringLiteral("Tolva_Socket"), QString::number(FreePort())},
                         {QStringLiteral("Console_Socket"), QString::number(FreePort())}}},
                       {QStringLiteral("Database"), {{QStringLiteral("ASCII_INDEX"), QString::fromLatin1(today + "000003")}}}});
    // The index in the settings (000003) is below the highest stored pointer (000045). The server
    // is expected to go by the table.
    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    // Starting the process and finding the listener open can take time; stderr is printed if it
    // never opens.
    ASSERT_TRUE(server.waitListening({client + 1})) << server.stderrText().constData();

    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(client + 1));
    ASSERT_TRUE(c.send("?P"));
    // The reply is "?P" plus the 14-character pointer, 16 bytes in all. It carries 000045 from the
    // table, not the 000003 from the settings.
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 16; }), "?P" + today + "000045");

    // The request asks for everything after pointer 000005.
    ASSERT_TRUE(c.send("?D," + today + "000005,"));
    // 45 records minus the first five leaves 40, which is the count in "?Q,40,". Each record
    // follows as pointer, date, time and data, with no separators.
    QByteArray expected = "?Q,40,?D";
    for (const StoredRecord &r : records.mid(5))
        expected += r.pointer + r.date + r.time + r.data;
    expected += "?F";
    // Forty records can take a while to stream, so the wait is 15 seconds.
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 15000), expected);

    server.terminate();
    EXPECT_EQ(server.waitExit(), 0);
    // A clean exit writes the next pointer back, one above the highest stored (000045 to 000046).
    EXPECT_TRUE(xdg.readSettingsText().contains("ASCII_INDEX=" + today + "000046")) << xdg.readSettingsText().constData();
}
