// The serial element array over pseudo-terminals standing for serial ports.
#include "core/SerialArray.h"
#include "core/Settings.h"
#include "tests/kit/TestKit.h"
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testkit;

namespace {

QByteArray AllBytes()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

// Port number 3 is the pseudo-terminal, through [SerialDevices] COM3.
class SerialArrayTest : public ::testing::Test {
protected:
    TempXdg xdg;
    PtyPair pty;
    SettingsStore store{xdg.paths()};
    SerialArray array{[this](int port) { return SerialDeviceForPort(store, port); }};

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        xdg.writeSettings({{"SerialDevices", {{"COM3", pty.slaveName()}}}});
        store.load();
    }
    void openElement5()
    {
        ASSERT_TRUE(array.setPortNumber(5, 3));
        ASSERT_TRUE(array.setLineSettings(5, "9600,N,8,1"));
        ASSERT_TRUE(array.open(5)) << array.errorString(5).toStdString();
    }
};

}  // namespace

TEST_F(SerialArrayTest, PortNumbersMapToDevices)
{
    EXPECT_EQ(SerialDeviceForPort(store, 3), pty.slaveName());
    EXPECT_EQ(SerialDeviceForPort(store, 1), "/dev/ttyS0");
    EXPECT_EQ(SerialDeviceForPort(store, 20), "/dev/ttyS19");
    ASSERT_TRUE(array.setPortNumber(5, 3));
    EXPECT_EQ(array.deviceName(5), pty.slaveName());
    for (int bad : {0, 21, -1})
        EXPECT_FALSE(array.setPortNumber(5, bad)) << bad;
    EXPECT_EQ(array.portNumber(5), 3);
    for (int badElement : {0, 17})
        EXPECT_FALSE(array.setPortNumber(badElement, 3)) << badElement;
}

TEST_F(SerialArrayTest, EveryByteValueCrossesBothWaysOneCharacterPerRead)
{
    EXPECT_EQ(array.bytesWaiting(5), 0) << "closed port: nothing waits, no error";
    EXPECT_TRUE(array.read(5).isEmpty());
    EXPECT_FALSE(array.write(5, "x"));
    openElement5();
    EXPECT_TRUE(array.isOpen(5));

    const QByteArray all = AllBytes();
    ASSERT_TRUE(pty.write(all));
    ASSERT_TRUE(WaitFor([&] { return array.bytesWaiting(5) == 256; }, 3000)) << array.bytesWaiting(5);
    QByteArray got;
    for (int i = 0; i < 256; ++i) {
        const QByteArray one = array.read(5);
        ASSERT_EQ(one.size(), 1) << i;
        got += one;
        EXPECT_EQ(array.bytesWaiting(5), 255 - i);
    }
    EXPECT_EQ(got, all);
    EXPECT_TRUE(array.read(5).isEmpty());

    // Out exactly as given: no line ends added, nothing translated.
    ASSERT_TRUE(array.write(5, all));
    EXPECT_EQ(pty.readUntil([](const QByteArray &b) { return b.size() >= 256; }), all);
    EXPECT_TRUE(pty.readFor(100).isEmpty());

    array.close(5);
    EXPECT_FALSE(array.isOpen(5));
    EXPECT_EQ(array.bytesWaiting(5), 0);
}

// A reopen closes the port in the same turn as the command written before it.
TEST_F(SerialArrayTest, WhatWasWrittenBeforeACloseStillGoesOut)
{
    openElement5();
    ASSERT_TRUE(array.write(5, "\x10PTT=HI\n\r"));
    array.close(5);
    EXPECT_EQ(pty.readUntil([](const QByteArray &b) { return b.size() >= 9; }, 2000), "\x10PTT=HI\n\r");
}

TEST_F(SerialArrayTest, LineSettingsAreCheckedBeforeUse)
{
    for (const char *good : {"9600,N,8,1", "4800,E,7,2", "1200,O,8,1", "19200,n,8,1"})
        EXPECT_TRUE(array.setLineSettings(5, QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "9600", "9600,N,8", "abc,N,8,1", "0,N,8,1", "9600,X,8,1", "9600,N,9,1",
                            "9600,N,4,1", "9600,N,8,3", "9600,N,8,1,1"}) {
        EXPECT_FALSE(array.setLineSettings(5, QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(array.errorString(5).isEmpty());
    }
    // A refused text leaves the last good one in place; an open port takes new ones at once.
    EXPECT_EQ(array.lineSettings(5), "19200,n,8,1");
    openElement5();
    // (A pseudo-terminal takes neither parity nor 7-bit mode: N and 8 here.)
    EXPECT_TRUE(array.setLineSettings(5, "4800,N,8,2")) << array.errorString(5).toStdString();
    EXPECT_FALSE(array.setLineSettings(5, "4800,Q,8,1"));
    EXPECT_TRUE(array.isOpen(5));
}

TEST_F(SerialArrayTest, OpenFailsWithAnErrorForMissingDevicesAndTwice)
{
    xdg.writeSettings({{"SerialDevices", {{"COM3", pty.slaveName()}, {"COM4", "/dev/no-such-serial-device"}}}});
    store.load();
    ASSERT_TRUE(array.setPortNumber(6, 4));
    EXPECT_FALSE(array.open(6));
    EXPECT_FALSE(array.errorString(6).isEmpty());
    EXPECT_FALSE(array.isOpen(6));
    EXPECT_EQ(array.bytesWaiting(6), 0);

    openElement5();
    EXPECT_FALSE(array.open(5)) << "already open";
    EXPECT_TRUE(array.isOpen(5));
    array.close(5);
    EXPECT_TRUE(array.open(5)) << "opens again after a close";
}

TEST_F(SerialArrayTest, DeviceThatDisappearsIsLostWithoutACrash)
{
    openElement5();
    QList<int> lost;
    QObject::connect(&array, &SerialArray::portLost, &array, [&](int n, const QString &) { lost.append(n); });
    ASSERT_TRUE(pty.write("ab"));
    ASSERT_TRUE(WaitFor([&] { return array.bytesWaiting(5) == 2; }, 3000));
    pty.closeMaster();
    EXPECT_TRUE(WaitFor([&] { return !lost.isEmpty(); }, 3000));
    EXPECT_EQ(lost, QList<int>{5});
    EXPECT_FALSE(array.isOpen(5));
    EXPECT_EQ(array.bytesWaiting(5), 0);
    EXPECT_TRUE(array.read(5).isEmpty());
    EXPECT_FALSE(array.write(5, "x"));
    Pump(100);
    EXPECT_EQ(lost.size(), 1);
}

// Output to a port whose far end never reads: unsent output stays under the bound, writes
// over it are refused with one event per episode, and once the line drains it takes
// output again.
TEST_F(SerialArrayTest, UnsentOutputIsBoundedWithOneEventPerEpisode)
{
    openElement5();
    QList<int> limits;
    QObject::connect(&array, &SerialArray::writeLimitReached, &array, [&](int n) { limits.append(n); });
    const QByteArray chunk(1024, 'w');
    int refused = 0;
    for (int i = 0; i < 600; ++i) {  // far more than the bound and the terminal's buffers
        refused += array.write(5, chunk) ? 0 : 1;
        EXPECT_LE(array.bytesToWrite(5), SerialArray::WriteLimit);
        if (i % 8 == 0)
            Pump(1);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(limits, QList<int>{5});

    // The far end reads: the port drains and writes go through, with no new event.
    QByteArray drained;
    ASSERT_TRUE(WaitFor([&] {
        drained += pty.readFor(20);
        return array.bytesToWrite(5) == 0;
    }, 10000));
    drained += pty.readFor(100);
    EXPECT_TRUE(array.write(5, "end"));
    EXPECT_TRUE(pty.readUntil([](const QByteArray &b) { return b.endsWith("end"); }).endsWith("end"));
    EXPECT_EQ(limits.size(), 1);

    // A second stall is a second episode.
    for (int i = 0; i < 600 && limits.size() < 2; ++i) {
        array.write(5, chunk);
        if (i % 8 == 0)
            Pump(1);
    }
    EXPECT_EQ(limits, (QList<int>{5, 5}));
}

// A line that sends faster than it is read holds no more than the read bound in memory;
// the rest waits in the system and arrives, in order, as the port is read.
TEST_F(SerialArrayTest, ReceivedBytesHeldAreBounded)
{
    openElement5();
    QByteArray sent;
    for (int i = 0; i < 3 * int(SerialArray::ReadLimit); ++i)
        sent.append(char('a' + i % 26));
    qsizetype fed = 0;
    // The terminal takes a few kilobytes at a time: keep it full, without blocking.
    const auto feed = [&] {
        while (fed < sent.size()) {
            const ssize_t n = ::write(pty.masterFd(), sent.constData() + fed, size_t(qMin<qsizetype>(4096, sent.size() - fed)));
            if (n <= 0)
                break;
            fed += n;
        }
    };
    QByteArray got;
    ASSERT_TRUE(WaitFor([&] {
        feed();
        return array.bytesWaiting(5) >= SerialArray::ReadLimit;
    }, 10000));
    Pump(100);
    EXPECT_EQ(array.bytesWaiting(5), SerialArray::ReadLimit);
    ASSERT_TRUE(WaitFor([&] {
        got += array.readAll(5);
        feed();
        return got.size() == sent.size();
    }, 20000)) << got.size();
    EXPECT_EQ(got, sent);
}
