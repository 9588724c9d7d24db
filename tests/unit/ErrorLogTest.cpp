// The error log (window list and error file) and the trimming of the activity lists.
#include "core/Clock.h"
#include "core/Conversions.h"
#include "core/ErrorLog.h"
#include "server/ServerCore.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Each test gets a fresh temporary data folder, its own clock and a log bound to that clock, with
// the error file set to Errors.txt in SetUp.
class ErrorLogTest : public ::testing::Test {
protected:
    TempXdg xdg;
    Clock clock;
    ErrorLog log{clock};
    // Members initialise in declaration order, so xdg exists before this path is built from it.
    QString file = xdg.dataHome() + "/Errors.txt";

    void SetUp() override { log.setErrorFile(file); }
    QByteArray fileBytes() const
    {
        QFile f(file);
        // A missing file reads as empty bytes, so a comparison fails cleanly instead of erroring.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(ErrorLogTest, FileLinesEndInCrLfAndReceivedLineEndsAreDropped)
{
    const struct { QByteArray text; QByteArray inFile; } cases[] = {
        {"plain", "plain\r\n"},
        {"report\n\r", "report\r\n"},    // LF CR of received data: dropped
        {"abc\r", "ab\r\n"},             // a lone CR takes the character before it along
        {"\r", "\r\n"},
        {"", "\r\n"},
        {"caf\xE9 \x01\xFF", "caf\xE9 \x01\xFF\r\n"},  // 8-bit text stays byte for byte
    };
    // The file already holds a line, so the final comparison also proves that LogError appends and
    // does not truncate.
    QByteArray expected = "kept from before\r\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(expected);
    }
    for (const auto &c : cases) {
        // Latin1 maps each byte to the same code point, so the 8-bit case reaches the log
        // unchanged.
        log.LogError(Latin1(c.text));
        expected += c.inFile;
        // The window shows the text exactly as given, newest on top.
        EXPECT_EQ(Bytes(log.windowList().line(0)), c.text);
    }
    // The whole file is compared once: the lines must appear in call order after the seeded line.
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(ErrorLogTest, LogErrorsOffLeavesTheFileAloneButNotTheWindow)
{
    // Zero turns file writing off, while the window list still takes every line.
    log.setLogErrors(0);
    log.LogError("one");
    log.LogError("two");
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_EQ(log.windowList().count(), 2);
    EXPECT_EQ(log.windowList().line(0), "two");
    EXPECT_EQ(log.windowList().line(1), "one");
}

TEST_F(ErrorLogTest, AnUnwritableFileNeverFailsTheCaller)
{
    const QString folder = xdg.dataHome() + "/a-folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Three targets that cannot be written: a directory, a path under a missing root and an empty
    // path.
    for (const QString &path : {folder, QStringLiteral("/nonexistent-root-folder/x/Errors.txt"), QString()}) {
        log.setErrorFile(path);
        EXPECT_NO_THROW(log.LogError("still shown"));
        EXPECT_EQ(log.windowList().line(0), "still shown");
    }
    // Three calls give three window lines, so no line is lost when its file write fails.
    EXPECT_EQ(log.windowList().count(), 3);
}

TEST_F(ErrorLogTest, LogFailureStampsDateAndTime)
{
    // A frozen clock makes the stamp predictable: date, a space, time, then two spaces before the
    // text.
    clock.freezeAt(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)));
    log.LogFailure("RS-232 mod_RX MSK_RX");
    EXPECT_EQ(fileBytes(), "03/07/2026 09:05:03  RS-232 mod_RX MSK_RX\r\n");
}

TEST_F(ErrorLogTest, HeldLinesFollowTheSettingsLoadedMeanwhile)
{
    // While lines are held they reach the window at once, but they are written to the file only on
    // release.
    log.holdFileLines();
    log.LogError("about the settings");
    EXPECT_EQ(log.windowList().count(), 1);
    EXPECT_FALSE(QFile::exists(file));
    // Logging is switched off before the release, so the held line never reaches the file.
    log.setLogErrors(0);
    log.releaseFileLines();
    EXPECT_FALSE(QFile::exists(file));

    const QString other = xdg.dataHome() + "/Other.txt";
    log.holdFileLines();
    log.LogError("first");
    log.LogError("second");
    log.setLogErrors(1);
    // The file path changes while lines are held, and the held lines go to the new path, following
    // the settings in force at release.
    log.setErrorFile(other);
    log.releaseFileLines();
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first\r\nsecond\r\n");
    log.LogError("third");  // released: straight to the file again
    // "first\r\nsecond\r\n" is exactly 15 bytes, so a larger file means "third" was appended
    // directly.
    EXPECT_TRUE(QFile(other).size() > 15);
}

TEST_F(ErrorLogTest, WindowKeepsTheNewestTenThousandNewestFirst)
{
    log.setLogErrors(0);
    // Three lines over the cap: 10003 are logged, and the three oldest ("1" to "3") drop, leaving
    // "4" at the bottom.
    const int total = ErrorLog::WindowLines + 3;
    for (int i = 1; i <= total; ++i)
        log.LogError(QString::number(i));
    const ActivityList &w = log.windowList();
    ASSERT_EQ(w.count(), 10000);
    EXPECT_EQ(w.line(0), QString::number(total));
    EXPECT_EQ(w.line(9999), "4");
}

namespace {

// A whole ServerCore is built so that the status tick, its timer and the named lists are the
// server's own.
class ActivityListTrim : public ::testing::Test {
protected:
    TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core{xdg.paths(), prompts};

    static void Fill(ActivityList &l, int n)
    {
        for (int i = 0; i < n; ++i)
            l.add(QStringLiteral("line %1").arg(i));
    }
};

}  // namespace

TEST_F(ActivityListTrim, FourListsLoseOneLinePerStatusTickDownTo499)
{
    // These four lists are trimmed by the tick; lstDebug is filled alongside as a control that
    // must stay at 503.
    const QList<ActivityList *> trimmed = {&core.lstCDPDMsgs, &core.lstTCPMsgs, &core.lstRS232Msgs, &core.lstTolvaMsgs};
    for (ActivityList *l : trimmed)
        Fill(*l, 503);
    Fill(core.lstDebug, 503);
    // 503 loses one line per tick (502, 501, 500, 499) and then stays at 499 on later ticks.
    for (int expected : {502, 501, 500, 499, 499, 499}) {
        core.OnStatusTick();
        for (ActivityList *l : trimmed)
            EXPECT_EQ(l->count(), expected) << l->name().toStdString();
    }
    // The oldest lines went.
    EXPECT_EQ(core.lstRS232Msgs.line(0), "line 4");
    EXPECT_EQ(core.lstRS232Msgs.last(), "line 502");
    EXPECT_EQ(core.lstDebug.count(), 503);

    // The status timer does the same on its own.
    Fill(core.lstTolvaMsgs, 3);
    ASSERT_EQ(core.lstTolvaMsgs.count(), 502);
    // Driven by the real timer, 502 goes down to 499 in three ticks, and 600 ms of further pumping
    // removes nothing more.
    core.tmr_TCPTASKS.start();
    EXPECT_TRUE(WaitFor([&] { return core.lstTolvaMsgs.count() == 499; }, 5000));
    Pump(600);
    EXPECT_EQ(core.lstTolvaMsgs.count(), 499);
}

TEST_F(ActivityListTrim, EveryListKeepsItsNewestTenThousand)
{
    for (ActivityList *l : {&core.lstAirlink, &core.lstDebug, &core.lstMerchant}) {
        Fill(*l, 10005);
        core.OnStatusTick();
        EXPECT_EQ(l->count(), 10000) << l->name().toStdString();
        EXPECT_EQ(l->line(0), "line 5");
        EXPECT_EQ(l->last(), "line 10004");
    }
    // Traffic faster than one line per tick outruns the trimming: the same cap holds there.
    Fill(core.lstCDPDMsgs, 10005);
    // No tick ran here, so the cap must be applied at add time.
    EXPECT_EQ(core.lstCDPDMsgs.count(), 10000);
    EXPECT_EQ(core.lstCDPDMsgs.last(), "line 10004");
}

// However much arrived, a list line holds at most 512 characters of it and a mark with the
// whole length; the error-log window's lines too. The error file keeps the whole line.
TEST_F(ActivityListTrim, LongLinesAreCutAndMarkedAtEveryEntry)
{
    struct Case {
        qsizetype length;
        bool cut;
    };
    // The boundary cases: 512 characters stay whole, and 513 or more are cut.
    const Case cases[] = {{0, false}, {511, false}, {512, false}, {513, true}, {3 * 1024 * 1024, true}};
    for (const Case &c : cases) {
        QString text;
        for (qsizetype i = 0; i < c.length; ++i)
            text.append(QChar(0x20 + int(i % 0xDF)));  // every Latin-1 character from space up
        // The mark carries the full length; for example, 513 gives the first 512 characters plus
        // "... [cut, 513 bytes]".
        const QString expected = c.cut ? text.left(512) + QStringLiteral("... [cut, %1 bytes]").arg(c.length) : text;
        core.lstTCPMsgs.add(text);
        EXPECT_EQ(core.lstTCPMsgs.last(), expected) << c.length;
        core.errorLog.LogError(text);
        EXPECT_EQ(core.errorLog.windowList().line(0), expected) << c.length;
        // CutLine on the byte form must give the same result as the list and the window.
        EXPECT_EQ(CutLine(Bytes(text)), Bytes(expected)) << c.length;
    }
    // The file copy is not cut.
    core.errorLog.setErrorFile(xdg.dataHome() + "/Errors.txt");
    // 2000 characters, well over 512, yet the file line is expected whole with only CRLF added.
    core.errorLog.LogError(QString(2000, 'e'));
    QFile f(xdg.dataHome() + "/Errors.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(2000, 'e') + "\r\n");
}

TEST_F(ActivityListTrim, ListsCarryTheirNamesAndCaptions)
{
    const struct { ActivityList *list; const char *name; const char *caption; } cases[] = {
        {&core.lstRS232Msgs, "lstRS232Msgs", "Inbound Data From RS-232 7300 Modems"},
        {&core.lstTCPMsgs, "lstTCPMsgs", "Inbound Data From TCP Clients"},
        {&core.lstCDPDMsgs, "lstCDPDMsgs", "Inbound Data From Vantor II Modems"},
        {&core.lstTolvaMsgs, "lstTolvaMsgs", "Inbound Data from Tolva Network 7300 Modems"},
        {&core.lstAirlink, "lstAirlink", "Inbound Data From Airlink WiFi Devices"},
        {&core.lstDebug, "lstDebug", "Debug Data"},
        {&core.lstMerchant, "lstMerchant", "Merchant Transaction Data"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.list->name(), QLatin1String(c.name));
        EXPECT_EQ(c.list->caption(), QLatin1String(c.caption));
    }
}

TEST(ErrorLogDefault, ErrorFileIsErrorsTxtInTheDataFolder)
{
    TempXdg xdg;
    HeadlessPrompts prompts(false);
    ServerCore core(xdg.paths(), prompts);
    // Without setErrorFile, the log points at Errors.txt in the paths' data directory.
    EXPECT_EQ(core.errorLog.errorFile(), xdg.paths().dataDir + "/Errors.txt");
}
