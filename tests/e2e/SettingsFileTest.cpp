// The real binary against missing, empty, unreadable and damaged settings files, and the
// support password command.
#include "core/Secrets.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <functional>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Ports holds the seven ports written into [Network]. all() also lists the two ports just above
// the client port, because the server listens there too.
struct Ports {
    int client = 0, cdpd = 0, fs = 0, thrd = 0, airlink = 0, tolva = 0, console = 0;
    QByteArray networkSection() const
    {
        return QStringLiteral("[Network]\nCLI1_Socket=%1\nCDPD1_Socket=%2\nFS_Socket=%3\nTHRD_Socket=%4\n"
                              "Airlink_Socket=%5\nTolva_Socket=%6\nConsole_Socket=%7\n")
            .arg(client).arg(cdpd).arg(fs).arg(thrd).arg(airlink).arg(tolva).arg(console)
            .toLatin1();
    }
    QList<int> all() const { return {client, client + 1, client + 2, cdpd, fs, thrd, airlink, tolva, console}; }
};

// Ports filled in field order, client through console; the missing and empty cases expect the
// server to listen on exactly these.
const Ports kDefaultPorts{5200, 5250, 5251, 5252, 5253, 5255, 1000};

bool PortFree(int port)
{
    // The probe binds for a moment and frees the port again when it is destroyed.
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, quint16(port));
}

Ports FreePorts()
{
    Ports p;
    // The client port needs base, base + 1 and base + 2 all free. There are up to 50 tries, and
    // base < 65000 keeps base + 2 in range; if every try fails, client stays 0.
    for (int attempt = 0; attempt < 50 && !p.client; ++attempt) {
        const int base = FreePort();
        if (base > 0 && base < 65000 && PortFree(base + 1) && PortFree(base + 2))
            p.client = base;
    }
    p.cdpd = FreePort();
    p.fs = FreePort();
    p.thrd = FreePort();
    p.airlink = FreePort();
    p.tolva = FreePort();
    p.console = FreePort();
    return p;
}

QList<QByteArray> ErrorFileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A file that ends in '\n' splits into a last empty piece; dropping it makes the size the true
    // line count.
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The settings text less the history pointer, which the server keeps up to date at its end.
QByteArray WithoutHistoryPointer(const QByteArray &text)
{
    // Drops ASCII_INDEX lines, the [Database] header and blank lines, so
    // "[Database]\nASCII_INDEX=x\n\n" gives an empty result.
    QByteArray out;
    for (const QByteArray &line : text.split('\n'))
        if (!line.startsWith("ASCII_INDEX=") && line != "[Database]" && !line.trimmed().isEmpty())
            out += line + '\n';
    return out;
}

}  // namespace

TEST(SettingsFile, BrokenOrMissingFileStillStartsEveryListener)
{
    enum Kind { Missing, Empty, Folder, Garbage, GarbageLogOff, GarbageOwnErrorFile };
    // defaults picks the fixed ports over free ones; errorLines is the line count expected in the
    // error file in use.
    const struct { const char *name; Kind kind; bool defaults; int errorLines; } cases[] = {
        // A store that is not there yet is the normal first start, not a failure.
        {"missing", Missing, true, 0},
        {"empty", Empty, true, 0},
        {"unreadable (a folder at its path)", Folder, true, 1},
        {"garbage lines around good ones", Garbage, false, 1},
        {"garbage with Log_Errors=0", GarbageLogOff, false, 0},
        {"garbage with its own Error_File", GarbageOwnErrorFile, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempXdg xdg;
        const QString defaultErrors = xdg.paths().dataDir + "/Errors.txt";
        const QString ownErrors = xdg.dataHome() + "/own-errors.txt";
        Ports ports = c.defaults ? kDefaultPorts : FreePorts();
        // Garbage is an 18-byte line of control and high bytes, a line with no key, then a real
        // [Network] section, so the garbage cases listen on free ports.
        const QByteArray garbage = QByteArray("\x01\xFF\xFE not a setting\n", 18) + "=no key\n" + ports.networkSection();
        switch (c.kind) {
        case Missing: break;
        case Empty: xdg.writeSettingsText(""); break;
        // A folder at the settings path makes the file there unreadable.
        case Folder: ASSERT_TRUE(QDir().mkpath(xdg.paths().settingsFile)); break;
        case Garbage: xdg.writeSettingsText(garbage); break;
        case GarbageLogOff: xdg.writeSettingsText(garbage + "[Settings]\nLog_Errors=0\n"); break;
        case GarbageOwnErrorFile:
            xdg.writeSettingsText(garbage + "[Settings]\nError_File=" + ownErrors.toUtf8() + "\n");
            break;
        }
        const QByteArray before = xdg.readSettingsText();
        // The defaults are fixed ports: only those no other program holds can be checked.
        QList<int> expected = ports.all();
        if (c.defaults)
            expected.removeIf([](int p) { return !PortFree(p); });

        ServerProcess server(xdg);
        ASSERT_TRUE(server.start());
        EXPECT_TRUE(server.waitListening(expected)) << server.stderrText().constData();
        EXPECT_TRUE(server.running());

        const QString errorFile = c.kind == GarbageOwnErrorFile ? ownErrors : defaultErrors;
        const QList<QByteArray> lines = ErrorFileLines(errorFile);
        EXPECT_EQ(lines.size(), c.errorLines);
        // Each error line ends in CR before its LF.
        for (const QByteArray &line : lines)
            EXPECT_TRUE(line.endsWith('\r'));
        // This holds only for the Log_Errors=0 case: it must leave no error file behind at all.
        if (c.errorLines == 0 && c.kind != Missing && c.kind != Empty) {
            EXPECT_FALSE(QFile::exists(defaultErrors)) << "Log_Errors=0: no file at all";
        }
        if (c.kind == GarbageOwnErrorFile) {
            EXPECT_FALSE(QFile::exists(defaultErrors));
        }

        server.terminate();
        EXPECT_EQ(server.waitExit(10000), 0);
        // Nothing but the history pointer was written back.
        EXPECT_EQ(WithoutHistoryPointer(xdg.readSettingsText()), WithoutHistoryPointer(before));
    }
}

TEST(SettingsFile, KeysTheServerDidNotChangeKeepTheirBytes)
{
    TempXdg xdg;
    const Ports ports = FreePorts();
    const QByteArray today = QDate::currentDate().toString("yyyyMMdd").toLatin1();
    // CRLF endings, a non-ASCII byte, spaces around '=', a quoted value with a comma and a path
    // with a space are all bytes that must survive a rewrite.
    QByteArray text = "; written by the site installer \xA9 2026\r\n"
                      "[Settings]\r\n"
                      "Baud1 = 9600,N,8,1\r\n"
                      "Vendor_Extra=\"quoted, kept\"\r\n"
                      "Error_File=" + xdg.dataHome().toUtf8() + "/site errors.txt\r\n"
                      "[Serial]\r\nCon1=0\r\nCType1=0\r\n"
                      "[Database]\r\nASCII_INDEX=" + today + "000001\r\n"
                      "[Gateway]\r\nx_tran_key=PlainOldKey\r\n";
    text += ports.networkSection().replace("\n", "\r\n");
    // With no final line end, the server must not add one to a line it leaves alone.
    text += "[Unknown Section]\r\nanything=at all";  // no final line end
    xdg.writeSettingsText(text);

    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening(ports.all())) << server.stderrText().constData();
    Pump(500);  // a few timer rounds
    server.terminate();
    EXPECT_EQ(server.waitExit(10000), 0);

    // The history pointer is the one key the server owns at startup, and a transaction key
    // found in clear is sealed in place; every other line is byte for byte what the site wrote.
    auto withoutOwnKeys = [](QByteArray t) {
        // Splitting on '\n' keeps each CR on its line, so the comparison stays byte-exact, CRLF
        // included.
        QList<QByteArray> lines = t.split('\n');
        lines.removeIf([](const QByteArray &l) { return l.startsWith("ASCII_INDEX=") || l.startsWith("x_tran_key="); });
        return lines.join('\n');
    };
    const QByteArray after = xdg.readSettingsText();
    EXPECT_EQ(withoutOwnKeys(after), withoutOwnKeys(text));
    EXPECT_FALSE(after.contains("PlainOldKey"));
    EXPECT_TRUE(after.contains("\r\nx_tran_key=enc:"));
}

TEST(SettingsFile, StartsAgainAfterACrashLeftItsLockBehind)
{
    TempXdg xdg;
    const Ports ports = FreePorts();
    xdg.writeSettingsText(ports.networkSection());
    ServerProcess first(xdg);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitListening(ports.all()));
    // A killed process gets no chance to release its lock; the second start must get past the
    // stale one.
    first.kill();
    first.waitExit(10000);
    ServerProcess second(xdg);
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(second.waitListening(ports.all())) << second.stderrText().constData();
}

TEST(SettingsFile, SetSupportPasswordStoresOnlyAHash)
{
    TempXdg xdg;
    const QByteArray original = "[Settings]\nTX_Method=1\n; note\n";
    xdg.writeSettingsText(original);
    // Runs the binary with the password flag and writes input to its standard input. It returns
    // the exit code, or -1 on a timeout or a crash, and checks along the way that neither output
    // stream echoes the password.
    auto run = [&](const QByteArray &input) {
        QProcess p;
        p.setProcessEnvironment(xdg.environment());
        p.start(ServerBinary(), {"--set-support-password"});
        p.waitForStarted(10000);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            return -1;
        EXPECT_FALSE(p.readAllStandardOutput().contains("Tech Secret"));
        EXPECT_FALSE(p.readAllStandardError().contains("Tech Secret"));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    // Nothing on standard input: refused, nothing written.
    EXPECT_NE(run(""), 0);
    EXPECT_EQ(xdg.readSettingsText(), original);

    EXPECT_EQ(run("Tech Secret 9\n"), 0);
    const QByteArray text = xdg.readSettingsText();
    EXPECT_FALSE(text.contains("Tech Secret"));
    // The hash is added after the existing lines, and those keep their bytes.
    EXPECT_TRUE(text.startsWith(original)) << "the other lines stay as they were";
    const int at = text.indexOf("SupportPassword=");
    ASSERT_GE(at, 0) << text.constData();
    // 16 is the length of "SupportPassword="; the hash runs from there to the end of its line.
    const QByteArray hash = text.mid(at + 16).split('\n').first().trimmed();
    EXPECT_TRUE(hash.startsWith("$argon2id$")) << hash.constData();
    EXPECT_TRUE(VerifyPassword(QString::fromLatin1(hash), "Tech Secret 9"));
    // The password without its last character must fail against the same hash.
    EXPECT_FALSE(VerifyPassword(QString::fromLatin1(hash), "Tech Secret"));
}
