// The settings file, the five load operations, the serial table store and the secrets.
#include "core/Clock.h"
#include "core/ErrorLog.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;

namespace {

// The store gets the fixture's log, so its load and write errors show up in errorLines.
class SettingsStoreTest : public ::testing::Test {
protected:
    TempXdg xdg;
    Clock clock;
    ErrorLog log{clock};
    SettingsStore store{xdg.paths(), &log};

    void SetUp() override { log.setErrorFile(QString()); }  // window list only
    int errorLines() const { return log.windowList().count(); }
    QString lastError() const { return errorLines() ? log.windowList().line(0) : QString(); }
    // Reads the file once, then runs all five loaders into fresh settings, so any value a file
    // does not set keeps its default.
    ServerSettings loadAll()
    {
        store.load();
        ServerSettings s;
        LoadConnectionSettings(store, s);
        LoadNetworkSettings(store, s);
        LoadSerialTable(store, s);
        LoadProgramOptions(store, s);
        LoadGatewaySettings(store, s);
        return s;
    }
};

// Every byte value from 0 to 255 in order, so a seal round trip covers control bytes, zero and the
// high bytes.
QByteArray AllBytes()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

}  // namespace

TEST_F(SettingsStoreTest, WritesKeepEveryOtherLineByteForByte)
{
    // CR LF ends, a Latin-1 comment, an unknown key, a garbage line and no final line end.
    const QByteArray original =
        "; site notes \xE9t\xE9\r\n"
        "[Settings]\r\n"
        "ComPort3=2\r\n"
        "Baud3 = 9600,N,8,1\r\n"
        "Vendor_Thing=keep me\r\n"
        "this line is garbage\r\n"
        "\r\n"
        "[Other]\r\n"
        "X=1";
    xdg.writeSettingsText(original);
    store.load();
    // The Latin-1 comment, the unknown key and the blank line are accepted silently; only the
    // garbage line is reported.
    EXPECT_EQ(errorLines(), 1) << "one line for the garbage";
    EXPECT_EQ(store.getText("Settings", "Baud3", "?"), "9600,N,8,1");
    // Spaces around the equals sign are trimmed, and the key matches regardless of case.
    EXPECT_EQ(store.getText("Settings", "vendor_thing", "?"), "keep me");

    ASSERT_TRUE(store.setText("Settings", "ComPort3", "4"));
    QByteArray expected = original;
    expected.replace("ComPort3=2", "ComPort3=4");
    // Only the changed line differs; the CR LF ends, the garbage line and the missing final line
    // end stay as they were.
    EXPECT_EQ(xdg.readSettingsText(), expected);

    // The same value again leaves the line exactly as written by hand.
    ASSERT_TRUE(store.setText("Settings", "Baud3", "9600,N,8,1"));
    EXPECT_EQ(xdg.readSettingsText(), expected);

    // New keys join their section, or a new section at the end, with the file's line ends.
    ASSERT_TRUE(store.setText("Settings", "Baud5", "4800,E,7,2"));
    ASSERT_TRUE(store.setText("Network", "CLI1_Socket", "6000"));
    // Baud5 goes after the last line of [Settings] (the garbage line) and before the blank line.
    expected.replace("this line is garbage\r\n", "this line is garbage\r\nBaud5=4800,E,7,2\r\n");
    // The first CR LF ends the unterminated "X=1", then a blank line separates the new section.
    expected += "\r\n\r\n[Network]\r\nCLI1_Socket=6000\r\n";
    EXPECT_EQ(xdg.readSettingsText(), expected);

    // A second store with no log reads the written file back independently of the first.
    SettingsStore again(xdg.paths());
    again.load();
    EXPECT_EQ(again.getText("Settings", "Baud5", "?"), "4800,E,7,2");
    EXPECT_EQ(again.getText("Other", "X", "?"), "1");
    EXPECT_EQ(again.getText("Network", "CLI1_Socket", "?"), "6000");
}

TEST_F(SettingsStoreTest, ByteOrderMarkOfAWindowsEditorIsNoGarbage)
{
    const QByteArray text = "\xEF\xBB\xBF[Network]\r\nCLI1_Socket=6000\r\n";
    xdg.writeSettingsText(text);
    EXPECT_EQ(loadAll().network.cli1Socket, "6000");
    EXPECT_EQ(errorLines(), 0);
    ASSERT_TRUE(store.setText("Network", "THRD_Socket", "6100"));
    // The byte order mark is kept at the front, and the new key takes the file's CR LF ends.
    EXPECT_EQ(xdg.readSettingsText(), text + "THRD_Socket=6100\r\n");
}

TEST_F(SettingsStoreTest, WriteReadsTheFileAgainFirst)
{
    xdg.writeSettingsText("[Settings]\nTX_Method=0\n");
    store.load();
    // Someone edits the file while the server runs.
    xdg.writeSettingsText("[Settings]\nTX_Method=0\nAdded_By_Hand=yes\n");
    // setText reads the file from disk before writing, so the hand-added line survives; writing
    // the copy from load would have lost it.
    ASSERT_TRUE(store.setText("Settings", "TX_Method", "1"));
    EXPECT_EQ(xdg.readSettingsText(), "[Settings]\nTX_Method=1\nAdded_By_Hand=yes\n");
}

TEST_F(SettingsStoreTest, WriteReplacesTheFileAtomically)
{
    xdg.writeSettingsText("[Settings]\nTX_Method=0\n");
    const QString path = xdg.paths().settingsFile;
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    ASSERT_TRUE(store.setText("Settings", "TX_Method", "1"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A new file renamed into place, never the old one truncated and rewritten.
    EXPECT_NE(before.st_ino, after.st_ino);
    // No temporary or backup file is left beside the settings file.
    EXPECT_EQ(QDir(xdg.configHome()).entryList(QDir::Files), QStringList{"Kestrel_ServerV5.ini"});
}

TEST_F(SettingsStoreTest, EmptyStoreGivesEveryDefault)
{
    const ServerSettings s = loadAll();
    EXPECT_EQ(errorLines(), 0);
    for (int n = 1; n <= 16; ++n) {
        // Connections are indexed from 1 to 16, so index 0 is never checked.
        const ConnectionSettings &c = s.connection[size_t(n)];
        EXPECT_EQ(c.comPort, "1");
        EXPECT_EQ(c.baud, "9600,N,8,1");
        EXPECT_EQ(c.air, "HI");
        EXPECT_EQ(c.cor, "HI");
        EXPECT_EQ(c.consoleNum, "1");
        EXPECT_EQ(c.pttDelay, "05");
        EXPECT_EQ(c.speed, "1200");
        EXPECT_EQ(c.trunking, "Conv.");
        EXPECT_EQ(c.validateCor, "0");
        EXPECT_EQ(s.serial[size_t(n)].con, 0);
        EXPECT_EQ(s.serial[size_t(n)].ctype, ModemBiDirectional);
    }
    EXPECT_EQ(s.network.cli1Socket, "5200");
    EXPECT_EQ(s.network.cdpd1Socket, "5250");
    EXPECT_EQ(s.network.fsSocket, "5251");
    EXPECT_EQ(s.network.thrdSocket, "5252");
    EXPECT_EQ(s.network.airlinkSocket, "5253");
    EXPECT_EQ(s.network.tolvaSocket, "5255");
    EXPECT_EQ(s.network.consoleSocket, "1000");
    EXPECT_EQ(s.network.cdpdSendKeepAlive, 1);
    EXPECT_EQ(s.options.txMethod, 0);
    EXPECT_EQ(s.options.logErrors, 1);
    // The default error file path is built from the data directory.
    EXPECT_EQ(s.options.errorFile, xdg.paths().dataDir + "/Errors.txt");
    EXPECT_EQ(s.options.billingType, 0);
    const GatewaySettings &g = s.gateway;
    EXPECT_TRUE(g.payGateUrl.startsWith("https://"));
    EXPECT_TRUE(g.payGateUrl.endsWith("/gateway/transact.dll"));
    EXPECT_EQ(g.xLogin, "");
    EXPECT_TRUE(g.xTranKey.isEmpty());
    EXPECT_EQ(g.xCpversion, "1.0");
    EXPECT_EQ(g.xMarketType, "2");
    EXPECT_EQ(g.xDeviceType, "7");
    EXPECT_EQ(g.xTestRequest, "N");
    EXPECT_EQ(g.xResponseFormat, "1");
    EXPECT_EQ(g.xDelimChar, "|");
    EXPECT_EQ(g.xCurrencyCode, "USD");
    EXPECT_EQ(g.xMethod, "CC");
    // Loading never creates the file.
    EXPECT_FALSE(QFile::exists(xdg.paths().settingsFile));
}

TEST_F(SettingsStoreTest, PerConnectionKeysCarryTheConnectionNumber)
{
    // ComPort1 and ComPort13 are both set, to show that key matching is exact and one does not
    // capture the other.
    xdg.writeSettingsText("[Settings]\n"
                          "ComPort1=2\nComPort3=5\nComPort13=9\nBaud3=4800,E,7,2\nPTTDealy7=12\n"
                          "Speed16=2400\nTrunking16=Trunking\nAIR2=LO\nCOR2=LO\nConsoleNum4=15\nValidateCOR5=1\n"
                          "[Serial]\nCon3=1\nCType3=4\nCon16=1\nCType16=1\n");
    const ServerSettings s = loadAll();
    EXPECT_EQ(s.connection[1].comPort, "2");
    EXPECT_EQ(s.connection[3].comPort, "5");
    EXPECT_EQ(s.connection[13].comPort, "9");
    // Connection 2 has no ComPort key and keeps the default port 1.
    EXPECT_EQ(s.connection[2].comPort, "1");
    EXPECT_EQ(s.connection[3].baud, "4800,E,7,2");
    EXPECT_EQ(s.connection[4].baud, "9600,N,8,1");
    EXPECT_EQ(s.connection[7].pttDelay, "12");
    EXPECT_EQ(s.connection[16].speed, "2400");
    EXPECT_EQ(s.connection[16].trunking, "Trunking");
    EXPECT_EQ(s.connection[2].air, "LO");
    EXPECT_EQ(s.connection[2].cor, "LO");
    EXPECT_EQ(s.connection[4].consoleNum, "15");
    EXPECT_EQ(s.connection[5].validateCor, "1");
    EXPECT_EQ(s.serial[3].con, 1);
    // CType 4 loads as FleetSyncRadio and CType 1 as BillingOutputOnly.
    EXPECT_EQ(s.serial[3].ctype, FleetSyncRadio);
    EXPECT_EQ(s.serial[16].ctype, BillingOutputOnly);
    EXPECT_EQ(s.serial[1].con, 0);
    EXPECT_EQ(ConnectionTypeOf(s, 3), FleetSyncRadio);
    EXPECT_EQ(ConnectionTypeOf(s, 16), BillingOutputOnly);
    // ConnectionTypeOf gives 0 for any number outside 1 to 16, including 0 and negative ones.
    for (int outside : {0, 17, -1})
        EXPECT_EQ(ConnectionTypeOf(s, outside), 0) << outside;
}

TEST_F(SettingsStoreTest, ValuesKeepEqualsSignsSemicolonsAndCommas)
{
    // The value is everything after the first equals sign, and a semicolon inside a value does not
    // start a comment.
    xdg.writeSettingsText("[Gateway]\nPayGate_URL=https://pay.example/gw?a=b;c=d\nx_login=ab;c\n"
                          "[Settings]\nBaud2=2400,E,7,1\n");
    const ServerSettings s = loadAll();
    EXPECT_EQ(s.gateway.payGateUrl, "https://pay.example/gw?a=b;c=d");
    EXPECT_EQ(s.gateway.xLogin, "ab;c");
    EXPECT_EQ(s.connection[2].baud, "2400,E,7,1");
    ASSERT_TRUE(store.setText("Gateway", "x_login", "x=y, z"));
    EXPECT_TRUE(xdg.readSettingsText().contains("\nx_login=x=y, z\n"));
    store.load();
    EXPECT_EQ(store.getText("Gateway", "x_login", "?"), "x=y, z");
}

TEST_F(SettingsStoreTest, OwnWriteNeverMergesIntoALastLineEndedByABareCr)
{
    // Hand-edited files whose last line has no LF. A new key must land on a line of its
    // own, and every old value must read back unchanged.
    struct Case {
        const char *name;
        QByteArray file;
        const char *baud;  // what Baud reads before and after
    };
    const Case cases[] = {
        {"bare CR", "[Settings]\nBaud=9600\r", "9600"},
        {"no end at all", "[Settings]\nBaud=9600", "9600"},
        {"CR LF file, bare CR last", "[Settings]\r\nBaud=9600\r", "9600"},
        {"two bare CRs", "[Settings]\nBaud=9600\r\r", "9600"},
        {"other section last", "[Settings]\nBaud=9600\n[Other]\nX=1\r", "9600"},
        {"CR inside the last line", "[Settings]\nBaud=9600\rjunk", "9600\rjunk"},
    };
    for (const Case &c : cases) {
        xdg.writeSettingsText(c.file);
        store.load();
        EXPECT_EQ(store.getText("Settings", "Baud", "?"), c.baud) << c.name;
        ASSERT_TRUE(store.setText("Settings", "Port", "7")) << c.name;
        SettingsStore again(xdg.paths());
        again.load();
        EXPECT_EQ(again.getText("Settings", "Port", "?"), "7") << c.name;
        EXPECT_EQ(again.getText("Settings", "Baud", "?"), c.baud) << c.name;
        QByteArray written = xdg.readSettingsText();
        // The added line is removed with either ending; what is left must begin with the original
        // bytes, so the writer only adds a line end after the old last line and never rewrites it.
        written.replace("Port=7\r\n", "").replace("Port=7\n", "");
        EXPECT_TRUE(written.startsWith(c.file)) << c.name << ": the hand-written bytes stay";
    }
    EXPECT_EQ(errorLines(), 0);
}

TEST_F(SettingsStoreTest, ValueHoldingALineEndIsRefusedAndTheOldOneKept)
{
    const QByteArray file = "[Settings]\nError_File=/tmp/old.txt\n[Network]\nCLI1_Socket=5200\n";
    // Each value holds an LF, a CR or both, any of which would split the line and could add a
    // section or key of its own.
    const QString injected[] = {
        "/tmp/a\n[Network]\nCLI1_Socket=1",
        "/tmp/a\r[Network]",
        "/tmp/a\r\n",
        "\n",
    };
    for (const QString &value : injected) {
        xdg.writeSettingsText(file);
        store.load();
        const int before = errorLines();
        // The refusal adds one error line that names the key, and leaves the file byte for byte as
        // it was.
        EXPECT_FALSE(store.setText("Settings", "Error_File", value));
        EXPECT_EQ(errorLines(), before + 1);
        EXPECT_TRUE(lastError().contains("Error_File")) << lastError().toStdString();
        EXPECT_EQ(xdg.readSettingsText(), file);
        const ServerSettings s = loadAll();
        EXPECT_EQ(s.options.errorFile, "/tmp/old.txt");
        EXPECT_EQ(s.network.cli1Socket, "5200");
    }
    // In a batch only the bad value is refused; the others are stored.
    EXPECT_FALSE(store.setTexts({{"Settings", "Error_File", "/tmp/x\n"}, {"Settings", "TX_Method", "1"}}));
    SettingsStore again(xdg.paths());
    again.load();
    EXPECT_EQ(again.getText("Settings", "TX_Method", "?"), "1");
    EXPECT_EQ(again.getText("Settings", "Error_File", "?"), "/tmp/old.txt");
}

TEST_F(SettingsStoreTest, EmptyPortKeyTakesItsDefaultInMemoryOnly)
{
    // An empty value and one of only spaces both count as unset.
    const QByteArray text = "[Network]\nCLI1_Socket=\nTHRD_Socket=  \nTolva_Socket=6100\n";
    xdg.writeSettingsText(text);
    const ServerSettings s = loadAll();
    EXPECT_EQ(s.network.cli1Socket, "5200");
    EXPECT_EQ(s.network.thrdSocket, "5252");
    EXPECT_EQ(s.network.tolvaSocket, "6100");
    // The defaults are used only in memory; loading leaves the file as it was.
    EXPECT_EQ(xdg.readSettingsText(), text);
}

TEST_F(SettingsStoreTest, IntegerKeyThatIsNoNumberGivesDefaultAndOneLine)
{
    using Loader = std::function<qint16(const SettingsStore &)>;
    // Each loader fills fresh settings from the store and returns the one field. Billing_Type
    // shows that an empty integer value is reported, unlike an empty port key, and Con9's 40000 is
    // above the largest qint16, 32767, so it too gives the default and a line.
    const struct { const char *section; const char *key; const char *value; qint16 expected; Loader load; } cases[] = {
        {"Settings", "TX_Method", "fast", 0, [](const SettingsStore &st) { ServerSettings s; LoadProgramOptions(st, s); return s.options.txMethod; }},
        {"Settings", "Log_Errors", "yes", 1, [](const SettingsStore &st) { ServerSettings s; LoadProgramOptions(st, s); return s.options.logErrors; }},
        {"Settings", "Billing_Type", "", 0, [](const SettingsStore &st) { ServerSettings s; LoadProgramOptions(st, s); return s.options.billingType; }},
        {"Network", "CDPD_Send_KeepAlive", "on", 1, [](const SettingsStore &st) { ServerSettings s; LoadNetworkSettings(st, s); return s.network.cdpdSendKeepAlive; }},
        {"Serial", "CType4", "4x", 0, [](const SettingsStore &st) { ServerSettings s; LoadSerialTable(st, s); return s.serial[4].ctype; }},
        {"Serial", "Con9", "40000", 0, [](const SettingsStore &st) { ServerSettings s; LoadSerialTable(st, s); return s.serial[9].con; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        xdg.writeSettingsText(QByteArray("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
        store.load();
        // The log is cleared after load, so only the line written by the loader is counted.
        log.windowList().clear();
        EXPECT_EQ(c.load(store), c.expected);
        ASSERT_EQ(errorLines(), 1);
        EXPECT_TRUE(lastError().contains(QLatin1String(c.key))) << lastError().toStdString();
    }
    // A number with spaces around it is still that number, without a line.
    xdg.writeSettingsText("[Settings]\nTX_Method= 1 \n");
    store.load();
    log.windowList().clear();
    ServerSettings s;
    LoadProgramOptions(store, s);
    EXPECT_EQ(s.options.txMethod, 1);
    EXPECT_EQ(errorLines(), 0);
}

TEST_F(SettingsStoreTest, SaveSerialTableStoresConAndCType)
{
    // The comment line in [Serial] must survive the save.
    xdg.writeSettingsText("[Serial]\n; keep this\nCon1=1\nCType1=3\n[Settings]\nComPort1=4\n");
    ServerSettings s = loadAll();
    s.serial[1] = {0, 0};
    s.serial[2] = {1, FleetSyncRadio};
    s.serial[16] = {1, BillingOutputOnly};
    SaveSerialTable(store, s);

    const QByteArray text = xdg.readSettingsText();
    // Con1 and CType1 are rewritten in place, with the comment still ahead of them.
    EXPECT_TRUE(text.startsWith("[Serial]\n; keep this\nCon1=0\nCType1=0\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nCon2=1\nCType2=4\n"));
    EXPECT_TRUE(text.contains("\nCon16=1\nCType16=1\n"));
    EXPECT_TRUE(text.contains("[Settings]\nComPort1=4\n"));

    SettingsStore other(xdg.paths());
    ServerSettings back;
    other.load();
    LoadSerialTable(other, back);
    // A second store reads back every row exactly as it was saved.
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(back.serial[size_t(n)].con, s.serial[size_t(n)].con) << n;
        EXPECT_EQ(back.serial[size_t(n)].ctype, s.serial[size_t(n)].ctype) << n;
    }
}

TEST_F(SettingsStoreTest, UnreadableFileIsReportedAndNeverReplaced)
{
    // A folder where the file should be cannot be read (even by root).
    ASSERT_TRUE(QDir().mkpath(xdg.paths().settingsFile));
    const ServerSettings s = loadAll();
    EXPECT_EQ(errorLines(), 1);
    // Loading falls back to the defaults.
    EXPECT_EQ(s.network.cli1Socket, "5200");
    // The load's line already says changes are not saved: refused writes (the history
    // pointer is saved several times a second) add no line each.
    log.windowList().clear();
    EXPECT_FALSE(store.setText("Settings", "TX_Method", "1"));
    EXPECT_FALSE(store.setText("Database", "ASCII_INDEX", "20260101000002"));
    EXPECT_EQ(errorLines(), 0);
    // The directory is still there: a refused write never replaces what stands at the path.
    EXPECT_TRUE(QFileInfo(xdg.paths().settingsFile).isDir());
}

TEST_F(SettingsStoreTest, FileWithoutReadPermissionIsNeverOverwritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    xdg.writeSettingsText("[Network]\nCLI1_Socket=6000\n");
    // The file is made write-only, so load cannot read it and the store has no content it could
    // keep.
    ASSERT_TRUE(QFile::setPermissions(xdg.paths().settingsFile, QFileDevice::WriteOwner));
    store.load();
    EXPECT_FALSE(store.setText("Settings", "TX_Method", "1"));
    // Read permission is given back so the test can check the file's bytes.
    QFile::setPermissions(xdg.paths().settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(xdg.readSettingsText(), "[Network]\nCLI1_Socket=6000\n");
}

TEST(Secrets, SealAndUnsealEveryByteUnderAKeyFileOfMode0600)
{
    TempXdg xdg;
    const QString keyFile = xdg.paths().keyFile;
    Secrets secrets(keyFile);
    // Making the object does not create the key file; the first seal does.
    EXPECT_FALSE(QFile::exists(keyFile));
    for (const QByteArray &plain : {QByteArray("S3cret-Tran-Key"), AllBytes(), QByteArray("another key 123")}) {
        const auto sealed = secrets.seal(plain);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(Secrets::isSealed(*sealed));
        EXPECT_FALSE(sealed->contains(QString::fromLatin1(plain)));
        // Text after the four-character prefix is base64, and the plain bytes show up neither in
        // the text nor in what it decodes to.
        EXPECT_FALSE(QByteArray::fromBase64(sealed->mid(4).toLatin1()).contains(plain));
        EXPECT_EQ(secrets.unseal(*sealed), plain);
        // A fresh object reads the same key from the file.
        EXPECT_EQ(Secrets(keyFile).unseal(*sealed), plain);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A plain value is accepted as it is; a damaged or foreign sealed value opens to nothing.
    EXPECT_EQ(secrets.unseal("PlainKey"), QByteArray("PlainKey"));
    const QString sealed = *secrets.seal("abc");
    QByteArray raw = QByteArray::fromBase64(sealed.mid(4).toLatin1());
    // One bit flipped at the first, middle or last byte makes unseal return nothing rather than
    // altered bytes.
    for (qsizetype at : {qsizetype(0), raw.size() / 2, raw.size() - 1}) {
        QByteArray bent = raw;
        bent[at] = char(bent[at] ^ 0x01);
        EXPECT_FALSE(secrets.unseal("enc:" + QString::fromLatin1(bent.toBase64()))) << at;
    }
    EXPECT_FALSE(secrets.unseal("enc:"));
    TempXdg otherUser;
    // A key file of another user's directory cannot open this value.
    EXPECT_FALSE(Secrets(otherUser.paths().keyFile).unseal(sealed));
}

TEST_F(SettingsStoreTest, TransactionKeyIsStoredSealedAndPlainStillAccepted)
{
    const QByteArray key = "9xT4kQ7mZ2pL";
    // setSecret stores the sealed text, and loadAll unseals it back into xTranKey.
    ASSERT_TRUE(store.setSecret("Gateway", "x_tran_key", key));
    const QByteArray text = xdg.readSettingsText();
    EXPECT_TRUE(text.contains("x_tran_key=enc:"));
    EXPECT_FALSE(text.contains(key));
    EXPECT_EQ(loadAll().gateway.xTranKey, key);

    xdg.writeSettingsText("[Gateway]\nx_tran_key=PlainOldKey\n");
    EXPECT_EQ(loadAll().gateway.xTranKey, "PlainOldKey");

    // Sealed under another user's key: no key, one line, never a crash.
    TempXdg otherUser;
    SettingsStore foreign(otherUser.paths());
    ASSERT_TRUE(foreign.setSecret("Gateway", "x_tran_key", key));
    xdg.writeSettingsText(otherUser.readSettingsText());
    log.windowList().clear();
    // The value sealed under another key loads as empty and gives one error line that does not
    // contain the key.
    EXPECT_TRUE(loadAll().gateway.xTranKey.isEmpty());
    EXPECT_EQ(errorLines(), 1);
    EXPECT_FALSE(lastError().contains(QString::fromLatin1(key)));
}

TEST_F(SettingsStoreTest, SupportPasswordIsAHashThatVerifiesOnlyTheRightEntry)
{
    // Unset: every entry is refused, the empty one too.
    for (const QByteArray &entry : {QByteArray(), QByteArray("x"), QByteArray("admin")})
        EXPECT_FALSE(CheckSupportPassword(store, entry));

    // An empty password is refused and nothing is stored.
    EXPECT_FALSE(SetSupportPassword(store, QByteArray()));
    ASSERT_TRUE(SetSupportPassword(store, "Tech-Support 42"));
    const QByteArray text = xdg.readSettingsText();
    // Only an argon2id hash is stored, never the password text.
    EXPECT_TRUE(text.contains("SupportPassword=$argon2id$")) << text.constData();
    EXPECT_FALSE(text.contains("Tech-Support"));
    EXPECT_TRUE(CheckSupportPassword(store, "Tech-Support 42"));
    // Only an exact match passes; a prefix, a trailing space or different case all fail.
    for (const QByteArray &wrong : {QByteArray(), QByteArray("Tech-Support"), QByteArray("Tech-Support 42 "),
                                    QByteArray("tech-support 42")})
        EXPECT_FALSE(CheckSupportPassword(store, wrong)) << wrong.constData();

    // A value left in plain text by an older installer is still accepted, exactly.
    xdg.writeSettingsText("[Settings]\nSupportPassword=OldPlain\n");
    store.load();
    EXPECT_TRUE(CheckSupportPassword(store, "OldPlain"));
    // The plain value is compared exactly, so a shorter or longer entry fails.
    EXPECT_FALSE(CheckSupportPassword(store, "OldPlai"));
    EXPECT_FALSE(CheckSupportPassword(store, "OldPlainX"));
}

TEST(IniFileText, HandEditedEightBitLinesKeepEveryCharacter)
{
    struct Case { const char *name; QByteArray file; QString value; };
    // A byte that is not valid UTF-8 is read as Latin-1, and a valid UTF-8 sequence is decoded as
    // UTF-8, inside a line and at the end of a line or file.
    const Case cases[] = {
        {"8-bit letter last in the line", "[a]\nK=Jos\xE9\n", QStringLiteral("Jos\u00E9")},
        {"8-bit letter last in the file", "[a]\r\nK=\xE5", QStringLiteral("\u00E5")},
        {"8-bit letter inside the line", "[a]\nK=Montr\xE9" "al\n", QStringLiteral("Montr\u00E9" "al")},
        {"UTF-8 letter last in the line", "[a]\nK=Jos\xC3\xA9\n", QStringLiteral("Jos\u00E9")},
    };
    for (const Case &c : cases) {
        IniFile f;
        f.parse(c.file);
        EXPECT_EQ(f.value(QStringLiteral("a"), QStringLiteral("K")), c.value) << c.name;
    }
}

// Values queued for the store's writer thread: read back at once, in the file after a
// flush, never behind a later direct write of the same key, and hand edits kept.
TEST_F(SettingsStoreTest, QueuedValuesReachTheFileInOrder)
{
    xdg.writeSettingsText("[Database]\nASCII_INDEX=20261215000001\n");
    store.load();
    for (int i = 2; i <= 500; ++i)
        store.setTextQueued("Database", "ASCII_INDEX", QString::number(20261215000000LL + i));
    // getText returns the last queued value before any flush: 20261215000000 + 500 =
    // 20261215000500.
    EXPECT_EQ(store.getText("Database", "ASCII_INDEX", QString()), "20261215000500");
    store.flushQueued();
    // After the flush the file holds only the last of the 499 queued values.
    EXPECT_EQ(xdg.readSettingsText(), "[Database]\nASCII_INDEX=20261215000500\n");

    // Someone edits the file; queued values then a direct write of the same key: the
    // direct write is the last word, whatever the thread had taken by then.
    xdg.writeSettingsText("[Database]\nASCII_INDEX=20261215000500\nAdded_By_Hand=yes\n");
    for (int i = 501; i <= 900; ++i)
        store.setTextQueued("Database", "ASCII_INDEX", QString::number(20261215000000LL + i));
    // The direct write comes after 400 queued values that may not all be written yet; the final
    // flush must not put any of them back over it.
    ASSERT_TRUE(store.setText("Database", "ASCII_INDEX", "20261215009999"));
    store.flushQueued();
    EXPECT_EQ(xdg.readSettingsText(), "[Database]\nASCII_INDEX=20261215009999\nAdded_By_Hand=yes\n");
    EXPECT_EQ(store.getText("Database", "ASCII_INDEX", QString()), "20261215009999");
    EXPECT_EQ(errorLines(), 0);
}

TEST_F(SettingsStoreTest, QueuedValueThatCannotBeWrittenGivesOneLine)
{
    store.load();
    // A folder where the file should be: every write fails.
    ASSERT_TRUE(QDir().mkpath(xdg.paths().settingsFile));
    // Each of three queued values is flushed and fails, yet all three failures together add only
    // one line.
    for (int i = 0; i < 3; ++i) {
        store.setTextQueued("Database", "ASCII_INDEX", QString::number(20261215000001LL + i));
        store.flushQueued();
    }
    // The failure is told on the event loop.
    ASSERT_TRUE(WaitFor([&] { return errorLines() > 0; }, 2000));
    // The always-false condition just lets the event loop run for 50 ms, so any extra line has
    // time to appear.
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(errorLines(), 1);
    EXPECT_TRUE(lastError().contains("cannot read")) << lastError().toStdString();
    EXPECT_TRUE(QFileInfo(xdg.paths().settingsFile).isDir());
}

// The store's end writes what is still queued.
TEST(SettingsQueue, TheStoresEndWritesWhatIsQueued)
{
    TempXdg xdg;
    xdg.writeSettingsText("[Database]\nASCII_INDEX=20261215000001\n");
    {
        // The store lives only inside this block, and the queued value is written when it is
        // destroyed, with no flush called.
        SettingsStore store(xdg.paths());
        store.load();
        store.setTextQueued("Database", "ASCII_INDEX", "20261215000042");
    }
    EXPECT_EQ(xdg.readSettingsText(), "[Database]\nASCII_INDEX=20261215000042\n");
}
