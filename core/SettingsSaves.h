#pragma once
#include "core/Settings.h"
#include <QByteArray>
#include <QString>
#include <optional>

// What the network and payment gateway dialogs store when the operator saves them. Each
// takes the values into memory and writes its keys in one file replacement; false when the
// settings file could not be written (the values still apply for this run).

// The six listener ports exactly as typed (unusable ones leave that listener down at the
// next start) and the Vantor II keep-alive switch. The listeners keep their ports until
// the next start; the console port is not among them.
bool SaveNetworkSettings(SettingsStore &store, ServerSettings &s, const NetworkSettings &typed);

struct GatewayChoice {
    QString url;
    QString login;
    std::optional<QByteArray> newKey;  // unset: the stored transaction key stays as it is
    bool testRequestsOnly = false;
};
// "PayGate_URL", "x_login", "x_test_request" ("Y"/"N") and, when a new one was typed,
// "x_tran_key", which is written sealed only (never in clear; an empty key clears it).
bool SaveGatewaySettings(SettingsStore &store, ServerSettings &s, const GatewayChoice &choice);
