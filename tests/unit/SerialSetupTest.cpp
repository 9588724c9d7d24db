// What the serial configuration dialogs do to the connections: saving the connection table,
// choosing a port or line settings, and the modem commands of single changes.
#include "server/Subsystems.h"
#include "serial/SerialService.h"
#include "serial/SerialSetup.h"
#include "tests/kit/SerialRig.h"
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Connection settings such as ComPort3 and Baud3 are stored under this section.
const QString kSettings = QStringLiteral("Settings");

// Members are built in declaration order, so rig exists before setup takes its core and
// connections; the constructor body, which opens the ports, runs only after both exist.
struct SetupRig {
    explicit SetupRig(const std::map<int, int> &types, std::map<QString, std::map<QString, QString>> extra = {})
        : rig(types, extra)
    {
        ok = rig.openOnly();
    }
    SerialConnections &connections() { return rig.core().subsystems().serial->connections(); }
    QString stored(const QString &key) { return rig.core().store.getText(kSettings, key, QStringLiteral("<none>")); }
    // QStringList::count(value) counts only the prompts equal to the serial-port problem text.
    int problems() { return int(rig.prompts().seen().count(kSerialPortProblemText)); }
    SerialRig rig;
    SerialSetup setup{rig.core(), connections()};
    bool ok = false;
};

// Waits up to 3000 ms until at least count bytes have arrived, and returns what was read.
QByteArray ReadBytes(PtyPair &pty, int count) { return pty.readUntil([count](const QByteArray &b) { return b.size() >= count; }, 3000); }

TEST(SerialSetup, SaveSerialTableOpensTheSavedRowsAndStoresThem)
{
    SetupRig r({{3, ModemBiDirectional}, {12, ModemBiDirectional}});
    ASSERT_TRUE(r.ok);
    ServerCore &core = r.rig.core();
    core.MSComm1.close(12);  // 12 stands for a connection not in use yet
    ASSERT_TRUE(core.MSComm1.isOpen(3));

    // The value-initialized rows are all zero, so every connection but 12 is saved as disabled
    // with type 0.
    SerialSetup::Rows rows{};
    rows[12] = {1, BillingOutputOnly};  // 3 disabled, 12 enabled as a billing output
    EXPECT_TRUE(QCoro::waitFor(r.setup.SaveSerialTable(rows)));
    EXPECT_FALSE(core.MSComm1.isOpen(3));
    EXPECT_TRUE(core.MSComm1.isOpen(12));
    EXPECT_EQ(core.MSComm1.deviceName(12), r.rig.pty(12).slaveName());
    const QString serial = QStringLiteral("Serial");
    // Con3 is written as 0 because its row was zero, and Con16 being 0 shows that all 16 rows are
    // stored, not only the ones that changed.
    EXPECT_EQ(core.store.getText(serial, QStringLiteral("Con3"), {}), QStringLiteral("0"));
    EXPECT_EQ(core.store.getText(serial, QStringLiteral("Con12"), {}), QStringLiteral("1"));
    // BillingOutputOnly is stored as 1 in the file and kept as the enum in memory.
    EXPECT_EQ(core.store.getText(serial, QStringLiteral("CType12"), {}), QStringLiteral("1"));
    EXPECT_EQ(core.store.getText(serial, QStringLiteral("Con16"), {}), QStringLiteral("0"));
    EXPECT_EQ(core.settings.serial[12].ctype, BillingOutputOnly);
}

// The stored table is the one the operator saved, even when the table in memory is reset
// from the store while the ports are being reopened (an Enabled click meanwhile).
TEST(SerialSetup, SaveSerialTableStoresTheSavedRowsWhenMemoryIsReloadedMeanwhile)
{
    SetupRig r({{3, ModemBiDirectional}});
    ASSERT_TRUE(r.ok);
    ServerCore &core = r.rig.core();
    SerialSetup::Rows rows{};
    rows[3] = {1, ModemRxOnly};
    rows[5] = {1, ModemBiDirectional};
    // The task runs only up to its first pause, the reopen of 3, so the LoadSerialTable below
    // resets the in-memory table while the save is still pending.
    auto task = r.setup.SaveSerialTable(rows);
    LoadSerialTable(core.store, core.settings);  // runs during the reopen pause of 3
    QCoro::waitFor(std::move(task));
    // ModemRxOnly is stored as 3: the rows passed to SaveSerialTable win over the reloaded memory.
    EXPECT_EQ(core.store.getText(QStringLiteral("Serial"), QStringLiteral("CType3"), {}), QStringLiteral("3"));
    EXPECT_EQ(core.store.getText(QStringLiteral("Serial"), QStringLiteral("Con5"), {}), QStringLiteral("1"));
}

TEST(SerialSetup, ChoosingAPortReopensAndStoresItEvenWhenItFails)
{
    struct Case {
        const char *name;
        QString choice;
        bool applySettings;
        QString baud3;       // connection 3's stored line settings
        int problems;        // serial port messages
        QString storedPort;  // "ComPort3" afterwards
        bool open;           // element 3 afterwards
    };
    // A leading space in the choice is dropped: " 5" is stored as "5". A choice that is accepted
    // is stored even when opening it fails, while text, 21 and empty are refused before anything
    // is stored, so port 3 stays stored and open. With applySettings false the unusable "fast" is
    // not used, so the port still opens.
    const Case cases[] = {
        {"free pty", QStringLiteral(" 5"), true, QStringLiteral("4800,N,8,1"), 0, QStringLiteral("5"), true},
        {"missing device", QStringLiteral(" 9"), true, QStringLiteral("9600,N,8,1"), 1, QStringLiteral("9"), false},
        {"port held by connection 4", QStringLiteral(" 4"), true, QStringLiteral("9600,N,8,1"), 1, QStringLiteral("4"), false},
        {"unusable stored settings", QStringLiteral(" 5"), true, QStringLiteral("fast"), 1, QStringLiteral("5"), false},
        {"modem keeps its line", QStringLiteral(" 5"), false, QStringLiteral("fast"), 0, QStringLiteral("5"), true},
        {"text in the port box", QStringLiteral("abc"), true, QStringLiteral("9600,N,8,1"), 1, QStringLiteral("3"), true},
        {"port beyond 20", QStringLiteral(" 21"), true, QStringLiteral("9600,N,8,1"), 1, QStringLiteral("3"), true},
        {"empty", QString(), true, QStringLiteral("9600,N,8,1"), 1, QStringLiteral("3"), true},
    };
    for (const Case &c : cases) {
        // COM9 maps to a path that does not exist, for the missing-device case.
        SetupRig r({{3, ModemBiDirectional}, {4, ModemBiDirectional}, {5, ModemBiDirectional}},
                   {{QStringLiteral("SerialDevices"), {{QStringLiteral("COM9"), QStringLiteral("/nonexistent/tty9")}}}});
        ASSERT_TRUE(r.ok) << c.name;
        ServerCore &core = r.rig.core();
        core.MSComm1.close(5);  // port 5 free for connection 3
        core.settings.connection[3].baud = c.baud3;
        // ChoosePort reports success exactly when no problem prompt appears.
        EXPECT_EQ(QCoro::waitFor(r.setup.ChoosePort(3, c.choice, c.applySettings)), c.problems == 0) << c.name;
        EXPECT_EQ(r.problems(), c.problems) << c.name;
        EXPECT_EQ(r.stored(QStringLiteral("ComPort3")), c.storedPort) << c.name;
        EXPECT_EQ(core.settings.connection[3].comPort, c.storedPort) << c.name;
        EXPECT_EQ(core.MSComm1.isOpen(3), c.open) << c.name;
        if (c.open && c.storedPort == QLatin1String("5")) {
            EXPECT_EQ(core.MSComm1.deviceName(3), r.rig.pty(5).slaveName()) << c.name;
        }
        EXPECT_TRUE(core.MSComm1.isOpen(4)) << c.name;  // the other connections are untouched
    }
}

TEST(SerialSetup, ChoosingLineSettingsReopensAtThemAndStoresThem)
{
    SetupRig r({{3, FleetSyncRadio}});
    ASSERT_TRUE(r.ok);
    ServerCore &core = r.rig.core();
    // A FleetSync radio connection also takes new line settings; they are applied to the open port
    // and stored under Baud3.
    EXPECT_TRUE(QCoro::waitFor(r.setup.ChooseLineSettings(3, QStringLiteral("19200,N,8,2"))));
    EXPECT_TRUE(core.MSComm1.isOpen(3));
    EXPECT_EQ(core.MSComm1.lineSettings(3), QStringLiteral("19200,N,8,2"));
    EXPECT_EQ(r.stored(QStringLiteral("Baud3")), QStringLiteral("19200,N,8,2"));
    EXPECT_EQ(r.problems(), 0);

    // Q is no parity the port accepts: the call fails with one prompt and leaves connection 3
    // closed rather than open at its old settings.
    EXPECT_FALSE(QCoro::waitFor(r.setup.ChooseLineSettings(3, QStringLiteral("9600,Q,8,1"))));
    EXPECT_EQ(r.problems(), 1);
    EXPECT_FALSE(core.MSComm1.isOpen(3));
}

TEST(SerialSetup, ModemChangesSendTheirCommandAndAreStored)
{
    struct Case {
        ModemChange change;
        QString value;
        QByteArray bytes;  // to an open port
        const char *key;
        QString stored;
        bool onlyWhenOpen;
    };
    // A PTT delay of "5" is padded to 05, both when sent and when stored, and the console value "
    // 7" is trimmed. The rows marked onlyWhenOpen (the polarities, validation and both tones) are
    // skipped on a closed port, while the others must reach the port. The tones store nothing, so
    // they have no key.
    const Case cases[] = {
        {ModemChange::Speed, QStringLiteral("2400"), "\x10SPD=24\n\r", "Speed3", QStringLiteral("2400"), false},
        {ModemChange::Console, QStringLiteral(" 7"), "\x10" "CON=7\r", "ConsoleNum3", QStringLiteral("7"), false},
        {ModemChange::RadioType, QStringLiteral("Trunking"), "\x10trunk=y\r", "Trunking3", QStringLiteral("Trunking"), false},
        {ModemChange::RadioType, QStringLiteral("Conv."), "\x10trunk=n\r", "Trunking3", QStringLiteral("Conv."), false},
        {ModemChange::PttDelay, QStringLiteral("12"), "\x10" "delay12\r", "PTTDealy3", QStringLiteral("12"), false},
        {ModemChange::PttDelay, QStringLiteral("5"), "\x10" "delay05\r", "PTTDealy3", QStringLiteral("05"), false},
        {ModemChange::CorPolarity, QStringLiteral("LO"), "\x10" "COR=LO\n\r", "COR3", QStringLiteral("LO"), true},
        {ModemChange::AirPolarity, QStringLiteral("LO"), "\x10PTT=LO\n\r", "AIR3", QStringLiteral("LO"), true},
        {ModemChange::Validate, QStringLiteral("1"), "\x10valid=y\r", "ValidateCOR3", QStringLiteral("1"), true},
        {ModemChange::Validate, QStringLiteral("0"), "\x10valid=n\r", "ValidateCOR3", QStringLiteral("0"), true},
        {ModemChange::EncodeTone, QString(), "\x10" "encode\n\r", nullptr, QString(), true},
        {ModemChange::StopTone, QString(), "\x1b", nullptr, QString(), true},
    };
    // All the cases run in turn on one rig, once with port 3 open and once with it closed.
    for (bool open : {true, false}) {
        SetupRig r({{3, ModemBiDirectional}});
        ASSERT_TRUE(r.ok);
        if (!open)
            r.rig.core().MSComm1.close(3);
        // Problem prompts add up across the cases on one rig, so the expected count is kept as a
        // running total.
        int expectedProblems = 0;
        for (const Case &c : cases) {
            const std::string name = std::string(c.key ? c.key : "tone") + " " + c.value.toStdString() +
                                     (open ? " open" : " closed");
            const bool sent = QCoro::waitFor(r.setup.ApplyModemChange(3, c.change, c.value));
            // A command that must go whatever the port does fails on a closed one and says so.
            const bool due = open || !c.onlyWhenOpen;
            // With the port closed, an onlyWhenOpen change is skipped, so it reports true and adds
            // no prompt; any other change reports false and adds one prompt. With the port open,
            // every change reports true.
            EXPECT_EQ(sent, open || c.onlyWhenOpen) << name;
            expectedProblems += due && !open;
            EXPECT_EQ(r.problems(), expectedProblems) << name;
            if (open) {
                // Each case's bytes are read before the next case, so any stray byte would shift
                // every later comparison.
                EXPECT_EQ(ReadBytes(r.rig.pty(3), int(c.bytes.size())), c.bytes) << name;
            }
            // The stored value is checked on the closed port too, so a change is stored whether or
            // not its command could be sent.
            if (c.key) {
                EXPECT_EQ(r.stored(QLatin1String(c.key)), c.stored) << name;
            }
        }
        // After the last case nothing more is sent, so no command went out twice.
        EXPECT_TRUE(r.rig.pty(3).readFor(50).isEmpty());
    }
}

}  // namespace
