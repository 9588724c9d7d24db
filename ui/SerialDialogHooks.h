#pragma once
#include "core/ModemChange.h"
#include "core/Settings.h"
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

// What the serial configuration dialogs call in the serial subsystem; the program fills
// the functions in. Port problems are reported by the operations themselves.
class SerialDialogHooks : public QObject {
    Q_OBJECT
public:
    using Rows = std::array<SerialTableEntry, 18>;  // 1..16 used

    std::function<int()> configuredConnection;
    std::function<void(int)> setConfiguredConnection;
    std::function<QString(int)> connectionCaption;  // "Connection #3 as ComPort 4 9600,N,8,1"
    std::function<QCoro::Task<bool>(Rows)> saveSerialTable;
    std::function<QCoro::Task<bool>()> openSerialConnections;
    std::function<QCoro::Task<bool>(int)> reopenSerialConnection;  // refreshes the captions
    std::function<QCoro::Task<bool>(int, QString, bool applyStoredSettings)> choosePort;
    std::function<QCoro::Task<bool>(int, QString)> chooseLineSettings;
    std::function<QCoro::Task<bool>(int, ModemChange, QString)> applyModemChange;

Q_SIGNALS:
    // The connections' ports or line settings changed: the row captions are shown again.
    void captionsChanged();
};
