/*
 * Copies what the operator saved in a dialog into the in-memory settings first, then writes the
 * matching keys through one setTexts call, so the values stay in use for this run even when the
 * file write fails.
 */
#include "core/SettingsSaves.h"

bool SaveNetworkSettings(SettingsStore &store, ServerSettings &s, const NetworkSettings &typed)
{
    NetworkSettings &n = s.network;
    n.cli1Socket = typed.cli1Socket;
    n.cdpd1Socket = typed.cdpd1Socket;
    n.fsSocket = typed.fsSocket;
    n.thrdSocket = typed.thrdSocket;
    n.tolvaSocket = typed.tolvaSocket;
    n.airlinkSocket = typed.airlinkSocket;
    // Any value other than 1 is stored as 0, so the key only ever holds "0" or "1"; a typed 2, for
    // example, saves as "0".
    n.cdpdSendKeepAlive = typed.cdpdSendKeepAlive == 1 ? 1 : 0;
    const QString section = QStringLiteral("Network");
    return store.setTexts({
        {section, QStringLiteral("CLI1_Socket"), n.cli1Socket},
        {section, QStringLiteral("CDPD1_Socket"), n.cdpd1Socket},
        {section, QStringLiteral("FS_Socket"), n.fsSocket},
        {section, QStringLiteral("THRD_Socket"), n.thrdSocket},
        {section, QStringLiteral("Tolva_Socket"), n.tolvaSocket},
        {section, QStringLiteral("Airlink_Socket"), n.airlinkSocket},
        {section, QStringLiteral("CDPD_Send_KeepAlive"), QString::number(n.cdpdSendKeepAlive)},
    });
}

bool SaveGatewaySettings(SettingsStore &store, ServerSettings &s, const GatewayChoice &choice)
{
    GatewaySettings &g = s.gateway;
    g.payGateUrl = choice.url;
    g.xLogin = choice.login;
    g.xTestRequest = choice.testRequestsOnly ? QStringLiteral("Y") : QStringLiteral("N");
    const QString section = QStringLiteral("Gateway");
    bool stored = store.setTexts({
        {section, QStringLiteral("PayGate_URL"), g.payGateUrl},
        {section, QStringLiteral("x_login"), g.xLogin},
        {section, QStringLiteral("x_test_request"), g.xTestRequest},
    });
    if (choice.newKey) {
        g.xTranKey = *choice.newKey;
        // The sealed key is written in a second write after the plain keys, and that write runs
        // even if setTexts already failed; the result is true only if both writes succeed.
        stored = store.setSecret(section, QStringLiteral("x_tran_key"), *choice.newKey) && stored;
    }
    return stored;
}
