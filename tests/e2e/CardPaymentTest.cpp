// A card payment from swipe to settlement: a vehicle's terminal on a radio modem
// (pseudo-terminal), a real HTTPS gateway on loopback with a test authority, the reply on
// the radio, the capture on the acknowledgement and the record settled. Card data never
// reaches a list, a log or a file.
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "payments/PaymentService.h"
#include "serial/SerialConnections.h"
#include "tests/kit/SerialRig.h"
#include "tests/kit/TestGateway.h"
#include "tests/kit/TestKit.h"
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// After the swipe, this card's digits must not be found in any list, log line, file or stderr.
const QByteArray kTrack = "%B4111111111111111^DOE/JOHN^2512101?7";
const QByteArray kCardDigits = "411111111111";  // the first twelve digits: never on show
const QByteArray kTranKey = "Tr4nKey-e2e";

// Every entry is (i*7+3)%255+1, which always falls in 1..255 and is never 0, so XOR changes every
// byte. For example, i=0 gives 4 and i=36 gives 1.
ScrambleTable Table()
{
    ScrambleTable t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = quint8((i * 7 + 3) % 255 + 1);
    return t;
}

// The swipe as the terminal sends it: the MSK card packet of kind 1 (vehicle 0017,
// console A) and the scrambled 104-character card text.
QByteArray SwipeFrame()
{
    // The text is 104 characters: the track padded to 79, a space, the reference padded to 16, and
    // the six-digit amount with the two sequence characters. "001234" becomes the gateway amount
    // 0012.34.
    QByteArray text = kTrack.leftJustified(79, ' ') + ' ' + QByteArray("INV-7").leftJustified(16, ' ') + "001234AB";
    const ScrambleTable t = Table();
    // Each character is XORed with the table entry at the same index, so the server needs the same
    // table (see GatewaySettingsFor) to recover the text.
    for (int i = 0; i < text.size(); ++i)
        text[i] = char(quint8(text[i]) ^ t[size_t(i)]);
    // The sixth header byte sits where AckFrame puts the text length. The vehicle bytes 00 17 show
    // up as 23 in the lists and the log.
    return QByteArray::fromHex("0A0017810768") + "\r\r" + text;
}

// The acknowledgement: kind 2, the sequence characters, the authorisation code and the id.
QByteArray AckFrame()
{
    // This is 17 characters: the sequence characters "AB", then the authorisation code and the
    // transaction id returned by the gateway. The test expects them sent back in the capture
    // request.
    const QByteArray text = "AB^AUTH01^0000077";
    return QByteArray::fromHex("0A00178207") + char(text.size()) + "\r\r" + text;
}

// Each reply the server puts on the radio starts with these six bytes. A length byte follows, then
// the text.
const QByteArray kReplyHeader = QByteArray::fromHex("018A0017E000");

std::map<QString, std::map<QString, QString>> GatewaySettingsFor(const TestGateway &g, const TestAuthority &a)
{
    std::map<QString, std::map<QString, QString>> s;
    auto &gw = s[QStringLiteral("Gateway")];
    // The server posts to the loopback gateway. It checks the gateway's certificate against the
    // test authority's file.
    gw[QStringLiteral("PayGate_URL")] = g.url("/answer");
    gw[QStringLiteral("CA_File")] = a.caFile();
    gw[QStringLiteral("x_login")] = QStringLiteral("merchant-7");
    gw[QStringLiteral("x_tran_key")] = QString::fromLatin1(kTranKey);  // in clear: sealed at start
    // The same table used to scramble SwipeFrame, written in the settings' text form.
    gw[QStringLiteral("Card_Scramble_Table")] = ScrambleTableText(Table());
    return s;
}

// The reply texts found in what the radio received, in order.
QList<QByteArray> Replies(const QByteArray &radio)
{
    QList<QByteArray> out;
    // The search restarts one byte past each hit, so a header byte inside a reply text could also
    // match. Text is taken from at+7 for the length read at at+6.
    for (qsizetype at = radio.indexOf(kReplyHeader); at >= 0; at = radio.indexOf(kReplyHeader, at + 1)) {
        const int length = quint8(radio.at(at + 6));
        out << radio.mid(at + 7, length);
    }
    return out;
}

void ExpectReply(const QByteArray &text)
{
    const QList<QByteArray> f = text.split('^');
    // There are exactly eight '^'-separated fields, and a wrong count stops this check before any
    // field is indexed.
    ASSERT_EQ(f.size(), 8) << text.constData();
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(f[1], " ** Approved ** ");
    // The reference comes back without the padding it had in the card text.
    EXPECT_EQ(f[2], "INV-7");
    // The date and time are matched by pattern only, because the server's clock is not frozen
    // here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d$")).match(QString::fromLatin1(f[3])).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d [AP]M$")).match(QString::fromLatin1(f[4])).hasMatch());
    EXPECT_EQ(f[5], "AUTH01");
    EXPECT_EQ(f[6], "0000077");
    // The last field is the single byte 131, the same number the lists show as SEQ and the gateway
    // gets as x_user_ref.
    EXPECT_EQ(f[7], QByteArray(1, char(131)));
}

void ExpectGatewayRequests(const TestGateway &g)
{
    using Fields = QList<std::pair<QByteArray, QByteArray>>;
    const Fields common = {{"x_login", "merchant-7"}, {"x_tran_key", kTranKey}, {"x_cpversion", "1.0"},
                           {"x_market_type", "2"}, {"x_device_type", "7"}, {"x_test_request", "N"},
                           {"x_response_format", "1"}, {"x_delim_char", "|"}};
    // Only the authorisation and the one capture; any duplicate or resent request makes this fail.
    ASSERT_EQ(g.requests.size(), 2);
    const Fields authorisation = common + Fields{{"x_amount", "0012.34"}, {"x_currency_code", "USD"},
            {"x_type", "AUTH_ONLY"}, {"x_track1", "B4111111111111111^DOE/JOHN^2512101"}, {"x_card_num", ""},
            {"x_exp_date", ""}, {"x_method", "CC"}, {"x_user_ref", "131"}, {"x_invoice_num", "INV-7"},
            {"x_description", "Vehicle ID = 23"}};
    // The capture takes its id and code from AckFrame, not from anything the gateway stored.
    const Fields capture = common + Fields{{"x_ref_trans_id", "0000077"}, {"x_auth_code", "AUTH01"},
            {"x_type", "PRIOR_AUTH_CAPTURE"}, {"x_user_ref", "131"}};
    EXPECT_EQ(FormFields(g.requests[0].body), authorisation);
    EXPECT_EQ(FormFields(g.requests[1].body), capture);
}

// Vehicle, sequence, reference, card, expiry, amount, settled, response, reason, id, code.
QStringList LogRecords(const QString &path)
{
    QStringList out;
    {
        // A named connection keeps this reader apart from any default connection in the process.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-log"));
        db.setDatabaseName(path);
        // If the file cannot be opened, the result is an empty list. The WaitFor callers just poll
        // again.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT Vehicle, Sequence, Reference, Swiped, CardNumber, ExpDate, Amount, Settled, "
                                  "Response, Reason, TransactionID, AuthorizationCode FROM Log ORDER BY rowid"));
            while (q.next()) {
                QStringList f;
                // All twelve selected columns are joined with '|' into one string per row.
                for (int i = 0; i < 12; ++i)
                    f << q.value(i).toString();
                out << f.join(QLatin1Char('|'));
            }
        }
    }
    // The inner block has already destroyed the database and query handles, so the named
    // connection can be removed without anything left using it.
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-log"));
    return out;
}

// The card is masked to its last four digits and the expiry 2512 comes from the track. The reason
// is cut to 30 characters ("This transaction has been appr").
const QString kSettledRecord =
        QStringLiteral("23|131|INV-7|B|xxxxxxxxxxxx1111|2512|0012.34|Yes|1|This transaction has been appr|0000077|AUTH01");

// Every file under the folder that holds the given bytes.
QStringList FilesHolding(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    // Hidden files and every subfolder are searched, so nothing under a folder escapes the scan.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // A file that cannot be opened is skipped rather than reported.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found << f.fileName();
    }
    return found;
}

TEST(CardPayment, SwipeToSettlementThroughTheRealServer)
{
    TestAuthority authority;
    ASSERT_TRUE(authority.ok()) << "openssl could not make the test certificates";
    TestGateway gateway(authority);
    ASSERT_TRUE(gateway.listening());
    TempXdg xdg;
    PtyPair modem;
    // The server opens the slave side as COM1, and the test plays the terminal on the master side.
    ASSERT_TRUE(modem.ok());
    std::map<QString, std::map<QString, QString>> s = GatewaySettingsFor(gateway, authority);
    const int console = FreePort();
    auto &net = s[QStringLiteral("Network")];
    for (const char *key : {"CLI1_Socket", "CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket"})
        net[QLatin1String(key)] = QString::number(FreePort());
    net[QStringLiteral("Console_Socket")] = QString::number(console);
    // The mapping, the port switch and the type below make COM1 a bidirectional modem port that
    // the server opens at startup.
    s[QStringLiteral("SerialDevices")][QStringLiteral("COM1")] = modem.slaveName();
    s[QStringLiteral("Settings")][QStringLiteral("ComPort1")] = QStringLiteral("1");
    s[QStringLiteral("Serial")][QStringLiteral("Con1")] = QStringLiteral("1");
    s[QStringLiteral("Serial")][QStringLiteral("CType1")] = QString::number(ModemBiDirectional);
    xdg.writeSettings(s);

    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    // The console port is the last listener the test waits for. Twenty seconds covers the HTTPS
    // setup and the serial open.
    ASSERT_TRUE(server.waitListening({console}, 20000)) << server.stderrText().constData();
    const QByteArray settingsFile = xdg.readSettingsText();
    // By the time the listener opens, the startup has rewritten the transaction key in the
    // settings file with an "enc:" prefix.
    EXPECT_FALSE(settingsFile.contains(kTranKey)) << "the transaction key stayed in clear";
    EXPECT_TRUE(settingsFile.contains("x_tran_key=enc:"));

    // Drains what the server writes to the modem at start, so Replies only sees bytes sent after
    // the swipe.
    modem.readFor(300);  // the modem parameters sent at start
    ASSERT_TRUE(modem.write(SwipeFrame()));
    // The authorisation goes out soon after the swipe, but the answer waits for the result timer.
    ASSERT_TRUE(WaitFor([&] { return gateway.requests.size() == 1; }, 15000));
    // The answer goes out at the next tick of the 11-second result timer.
    QByteArray radio;
    ASSERT_TRUE(WaitFor([&] {
        // Bytes are added across polls because a reply can arrive in pieces.
        radio += modem.readFor(20);
        return !Replies(radio).isEmpty();
    }, 20000));
    // Timed from the first reply, to cover a whole result-timer period afterwards.
    QElapsedTimer sinceReply;
    sinceReply.start();
    ExpectReply(Replies(radio).first());

    ASSERT_TRUE(modem.write(AckFrame()));
    const QString logFile = xdg.paths().dataFile(QStringLiteral("Merchant_Transaction_Log.db"));
    // The log holds exactly one settled row only after the capture has been answered. Anything
    // else, including an extra row, keeps the wait going.
    ASSERT_TRUE(WaitFor([&] { return LogRecords(logFile) == QStringList{kSettledRecord}; }, 15000))
            << LogRecords(logFile).join(QLatin1Char('\n')).toStdString();
    ExpectGatewayRequests(gateway);
    // The acknowledgement removed the queued answer: no second send at the next tick.
    WaitFor(
            [&] {
                radio += modem.readFor(20);
                // 13 seconds is longer than the 11-second result period, so a resend that was
                // still queued would have shown up. This wait's own result is ignored on purpose.
                return sinceReply.elapsed() > 13000;
            },
            20000);
    EXPECT_EQ(Replies(radio).size(), 1);

    server.terminate();
    EXPECT_EQ(server.waitExit(), 0);
    // Both the config and data folders are scanned after exit, so anything flushed at shutdown is
    // included.
    for (const QString &folder : {xdg.configHome(), xdg.dataHome()})
        EXPECT_EQ(FilesHolding(folder, kCardDigits), QStringList());
    EXPECT_FALSE(server.stderrText().contains(kCardDigits));
}

// The same road in-process, where every list can be read.
TEST(CardPayment, ListsShowEachStepAndNoCardData)
{
    TestAuthority authority;
    ASSERT_TRUE(authority.ok());
    TestGateway gateway(authority);
    // The rig runs the server core in this process with one bidirectional modem on port 1, using
    // the same gateway settings.
    SerialRig rig({{1, ModemBiDirectional}}, GatewaySettingsFor(gateway, authority));
    rig.startUp();
    ServerCore &core = rig.core();
    PaymentService &payments = *core.subsystems().payments;
    // With the result timer stopped, the answer is sent only when the test calls ServeResultQueue,
    // so the timing does not depend on the 11-second tick.
    core.Timer1.stop();  // the test sends the result itself
    // The merchant list shows the card text and the acknowledgement text as one 'x' per character:
    // 104 and 17.
    const QString masked104(104, QLatin1Char('x'));
    const QString masked17(17, QLatin1Char('x'));

    rig.pty(1).readFor(200);
    ASSERT_TRUE(rig.pty(1).write(SwipeFrame()));
    // One used row means the gateway answered and the result is waiting to go to the vehicle.
    ASSERT_TRUE(WaitFor([&] { return payments.resultQueue().usedRows() == 1; }, 15000));
    payments.ServeResultQueue();
    QByteArray radio;
    ASSERT_TRUE(WaitFor([&] {
        radio += rig.pty(1).readFor(20);
        return !Replies(radio).isEmpty();
    }, 10000));
    ExpectReply(Replies(radio).first());
    ASSERT_TRUE(rig.pty(1).write(AckFrame()));
    // The wait is on the list, because the capture's answer is logged there last.
    ASSERT_TRUE(WaitFor([&] { return core.lstMerchant.last().startsWith(QStringLiteral("Final Capture")); }, 15000));
    // The acknowledgement removed the result row, so nothing is left to resend.
    EXPECT_EQ(payments.resultQueue().usedRows(), 0);

    // The same swipe and acknowledgement again: both refused by the log, nothing sent.
    ASSERT_TRUE(rig.pty(1).write(SwipeFrame()));
    // A duplicate swipe is refused after its duplicate line and before any post, so the masked
    // text is the last line.
    ASSERT_TRUE(WaitFor([&] { return core.lstMerchant.last() == masked104; }, 10000));
    ASSERT_TRUE(rig.pty(1).write(AckFrame()));
    ASSERT_TRUE(WaitFor([&] { return core.lstMerchant.last() == masked17; }, 10000));
    // Still two: the duplicates reached neither the authorisation nor the capture.
    EXPECT_EQ(gateway.requests.size(), 2);

    const QStringList merchant(core.lstMerchant.lines().begin(), core.lstMerchant.lines().end());
    EXPECT_EQ(merchant, (QStringList{
        "Initial Credit Card Swipe RX'd From 23, (AUTH_ONLY)",
        masked104,
        "Credit Card Transaction Posted to PayGate from 23, SEQ=131, Amount=0012.34",
        "2 Sending Transaction Results to 23, SEQ=131, Reference=INV-7",
        "Transaction ACK RX'd, Finalizing The Transaction From 23, (PRIOR_AUTH_CAPTURE)",
        masked17,
        "Credit Card CAPTURE Posted to PayGate from 23",
        "Final Capture ACK Received from 23",
        "Initial Credit Card Swipe RX'd From 23, (AUTH_ONLY)",
        "INIT/AUTH_Duplicate Credit Card Entry Found in Database for Vehicle Number = 23 , SEQ = 131",
        masked104,
        "Transaction ACK RX'd, Finalizing The Transaction From 23, (PRIOR_AUTH_CAPTURE)",
        "SETTLE/CAPTURE_Duplicate Credit Card Entry Found in Database for Vehicle Number = 23 , SEQ = 131",
        masked17,
    }));
    // Every activity list plus the error log's window list is checked for the card digits and the
    // transaction key.
    QList<const ActivityList *> lists;
    for (ActivityList *l : core.activityLists())
        lists << l;
    lists << &core.errorLog.windowList();
    for (const ActivityList *l : lists)
        for (const QString &line : l->lines()) {
            EXPECT_FALSE(line.contains(QLatin1String(kCardDigits))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String(kTranKey))) << line.toStdString();
        }
}

}  // namespace
