#pragma once
#include "core/Links.h"
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

class CoreState;
struct BillingFields;

// Billing lines for status reports, written to every billing output port; the program
// options and the billing port settings, without their windows.
class BillingService : public QObject, public BillingLink {
    Q_OBJECT
public:
    explicit BillingService(CoreState &core);

    // A 7300 packet as received (six data bytes and the two closing characters): at most
    // one line, written to the billing ports and listed in lstDebug.
    void BillModemPacket(const QByteArray &packet) override;
    // A FleetSync/NXDN record as read. False when its vehicle or status positions hold no
    // number: no line, and the caller abandons the record. Records that are not status
    // records give no line and true.
    bool BillFleetSyncRecord(const QByteArray &record) override;
    // The line, in one write each, to every enabled BillingOutputOnly connection whose port
    // is open, in connection order. Failing ports are skipped.
    void SendToBillingPorts(const QByteArray &line);

    // --- Program options ("Settings": TX_Method, Log_Errors, Error_File, Billing_Type) ---
    struct ProgramOptionsChoice {
        bool simulcast = false;
        bool logErrors = true;
        std::optional<QString> newErrorFile;  // set only when a file name was chosen
        int billingType = 0;                  // list position 0..13
    };
    // Stores the four keys and makes them live at once (the next billing line, the next
    // transmit tick, the next error line). A billing type outside 0..13 changes nothing
    // and gives false; a settings file that cannot be written also gives false, though
    // the choice still applies for this run.
    bool SaveProgramOptions(const ProgramOptionsChoice &choice);
    // The save-file question of "Change File Name": the chosen path with ".txt" added when
    // it has no extension; empty when the operator cancelled.
    QCoro::Task<QString> AskErrorFileName(QString current);

    // --- Billing port of connection n ---
    static constexpr int BillingPortMax = 20;
    static const std::array<const char *, 8> kBillingPortSettings;
    struct BillingPort {
        int port = 1;
        QString settings;
    };
    // Reloads the per-connection settings and gives connection n's port and line settings.
    BillingPort LoadBillingPort(int n);
    // Reopens connection n's port on the chosen port number (or line settings) and stores
    // "ComPort"n (or "Baud"n) at once. Each step that fails shows the serial port problem
    // message and the next step still runs, so the choice is stored either way.
    QCoro::Task<> ChooseBillingPortNumber(int n, int port);
    QCoro::Task<> ChooseBillingPortSettings(int n, QString settings);
    // Applies the port choice once more, reloads the per-connection settings and reopens
    // the serial connections through the radio service.
    QCoro::Task<> SaveBillingPort(int n, int port);

    // The ports SaveBillingPort reopens; set by the server.
    SerialPortsLink *serialPorts = nullptr;

private:
    void WriteLine(const BillingFields &fields);
    QCoro::Task<> ReopenBillingPort(int n, const QString &settings);
    CoreState &core_;
};
