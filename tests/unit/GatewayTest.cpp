// Requests to a real HTTPS gateway on loopback: what ends a request, that its slot is
// always freed, that an untrusted gateway never sees the body, and the 25 slots.
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "payments/PaymentService.h"
#include "tests/kit/TestGateway.h"
#include "tests/kit/TestKit.h"
#include <QCoroTask>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

TestAuthority &Authority()
{
    static TestAuthority authority;
    return authority;
}

// Each case gets its own settings and client, so every client's first slot is 1 and a wrong free
// shows up in that case's busySlots alone.
TEST(GatewayClient, EachPostEndsWithItsOutcomeAndFreesItsSlot)
{
    // The shared authority is built on the first call; a failure here stops the test before any
    // gateway listens.
    ASSERT_TRUE(Authority().ok()) << "openssl could not make the test certificates";
    // A second authority that did not sign the gateway's certificate; the "other authority" case
    // trusts only its CA file, so that handshake must fail.
    TestAuthority other;
    ASSERT_TRUE(other.ok());
    TestGateway gateway(Authority());
    ASSERT_TRUE(gateway.listening());
    // 1000 ms for /slow stays under the 15000 ms limit that silent and drip must hit, so "slow"
    // still has to succeed.
    gateway.slowMs = 1000;

    // name labels failures, caFile is what the client trusts (empty in the system-authorities
    // case), ok is the expected outcome, and why is text the failure reason must contain.
    struct Case { const char *name; QString url; QString caFile; bool ok; const char *why; };
    const Case cases[] = {
        {"answer", gateway.url("/answer"), Authority().caFile(), true, ""},
        {"slow", gateway.url("/slow"), Authority().caFile(), true, ""},
        {"silent", gateway.url("/silent"), Authority().caFile(), false, "no answer within 15000 ms"},
        {"drip", gateway.url("/drip"), Authority().caFile(), false, "no answer within 15000 ms"},
        {"huge", gateway.url("/huge"), Authority().caFile(), false, "answer longer than 8192 bytes"},
        {"garbage", gateway.url("/garbage"), Authority().caFile(), false, ""},
        {"empty", gateway.url("/empty"), Authority().caFile(), false, "empty answer"},
        {"redirect", gateway.url("/redirect"), Authority().caFile(), false, "HTTP status 302"},
        {"error", gateway.url("/error"), Authority().caFile(), false, "Internal Server Error"},
        {"other authority", gateway.url("/answer?untrusted"), other.caFile(), false, ""},
        {"system authorities", gateway.url("/answer?untrusted"), QString(), false, ""},
        {"plain http", QStringLiteral("http://localhost:%1/answer?untrusted").arg(gateway.port()), Authority().caFile(),
         false, "not an https:// address"},
    };
    // Twelve cases, so twelve clients and twelve results.
    constexpr int N = std::size(cases);
    // Settings and clients sit behind unique_ptr so each object keeps its address while the
    // vectors grow, and all of them outlive the posts started below.
    std::vector<std::unique_ptr<GatewaySettings>> settings;
    std::vector<std::unique_ptr<GatewayClient>> clients;
    // Empty until that case's task delivers its Result; the wait below polls for all twelve.
    std::vector<std::optional<GatewayClient::Result>> results(N);
    // Continuations are tied to this object; they are dropped if it is destroyed before a task
    // ends.
    QObject context;
    for (int i = 0; i < N; ++i) {
        settings.push_back(std::make_unique<GatewaySettings>());
        settings.back()->payGateUrl = cases[i].url;
        settings.back()->caFile = cases[i].caFile;
        clients.push_back(std::make_unique<GatewayClient>(*settings.back()));
        // A fresh client has no slot taken, so its first takeSlot must give 1.
        const int slot = clients.back()->takeSlot();
        ASSERT_EQ(slot, 1);
        // All twelve posts start before any is awaited, so they run together on one event loop; i
        // is captured by value so each result lands in its own element.
        QCoro::connect(clients.back()->post(slot, "x_tran_key=secret&x_amount=1.00"), &context,
                       [&results, i](GatewayClient::Result r) { results[size_t(i)] = std::move(r); });
    }
    // 40000 ms leaves margin over the 15000 ms answer limit that the silent and drip cases must
    // run into.
    ASSERT_TRUE(WaitFor([&] { return std::all_of(results.begin(), results.end(), [](auto &r) { return r.has_value(); }); },
                        40000));
    for (int i = 0; i < N; ++i) {
        const Case &c = cases[i];
        const GatewayClient::Result &r = *results[size_t(i)];
        // The reason is printed so a wrong outcome shows why it ended.
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.why.toStdString();
        EXPECT_TRUE(r.why.contains(QLatin1String(c.why))) << c.name << ": " << r.why.toStdString();
        // The body carries x_tran_key=secret; no failure reason may echo it.
        EXPECT_FALSE(r.why.contains(QLatin1String("secret"))) << c.name;
        // Whatever ended the request, the slot handed to post is free again.
        EXPECT_EQ(clients[size_t(i)]->busySlots(), 0) << c.name;
        if (c.ok) {
            // A success returns the gateway's answer byte for byte.
            EXPECT_EQ(r.body, gateway.answer) << c.name;
        }
    }
    // Every case the client must refuse has "untrusted" in its URL, so any recorded request
    // carrying it means a body crossed a connection that should never have been used.
    for (const TestGateway::Request &r : gateway.requests) {
        EXPECT_FALSE(r.path.contains("untrusted")) << "an untrusted gateway was sent the body";
        // Each request that got through is a form post with the body exactly as given.
        EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(r.body, "x_tran_key=secret&x_amount=1.00");
    }
    // The other-authority and system-authorities cases each end in a handshake the gateway sees
    // fail.
    EXPECT_GE(gateway.tlsFailures, 2);
}

// An in-process server core whose payments talk to the test gateway.
struct PaymentsFixture : ::testing::Test {
    // xdg and prompts are declared before core, so both are built before it and destroyed after
    // it.
    TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core{xdg.paths(), prompts};
    // Created in SetUp, after the shared authority's certificates are checked.
    std::unique_ptr<TestGateway> gateway;
    PaymentService &payments() { return *core.subsystems().payments; }
    void SetUp() override
    {
        ASSERT_TRUE(Authority().ok());
        gateway = std::make_unique<TestGateway>(Authority());
        // The CA file and key are set before any request is made.
        core.settings.gateway.caFile = Authority().caFile();
        core.settings.gateway.xTranKey = "Tr4nKey";
        // Opened here so every test can use transactionLog() at once.
        payments().OpenTransactionLog();
    }
    QStringList merchantLines() const { return Lines(core.lstMerchant); }
    // Copies an activity list's lines into a QStringList so tests can compare and filter them.
    static QStringList Lines(const ActivityList &l)
    {
        return QStringList(l.lines().begin(), l.lines().end());
    }
};

TEST_F(PaymentsFixture, TwentyFiveRequestsAtOnceAndTheTwentySixthFailsAtOnce)
{
    // With /slow answering after 3000 ms, all 25 authorisations are still in flight when the 26th
    // is asked for.
    core.settings.gateway.payGateUrl = gateway->url("/slow");
    gateway->slowMs = 3000;
    QObject context;
    int done = 0, approved = 0;
    // Slots requests, numbered 1 to 25, each counted once when its task ends.
    for (int i = 1; i <= GatewayClient::Slots; ++i)
        QCoro::connect(payments().RequestAuthorisation("AUTH_ONLY", "%B4111111111111111^DOE/J^2512101?7", "0", "0001.00",
                                                       QByteArray::number(i), QByteArray::number(i), "1"),
                       &context, [&](bool ok) { ++done; approved += ok ? 1 : 0; });
    // Every slot is taken before the event loop has run at all, so RequestAuthorisation claims its
    // slot before its first suspension.
    EXPECT_EQ(payments().gateway().busySlots(), GatewayClient::Slots);
    bool lastOk = true;
    bool lastDone = false;
    QCoro::connect(payments().RequestAuthorisation("AUTH_ONLY", "%B4111111111111111^DOE/J^2512101?7", "0", "0001.00",
                                                   "26", "26", "1"),
                   &context, [&](bool ok) { lastOk = ok; lastDone = true; });
    // With no slot free, the 26th task finishes before the call returns, so its continuation has
    // already run.
    EXPECT_TRUE(lastDone);  // without waiting for anything
    EXPECT_FALSE(lastOk);
    // Only the refusal is logged at this point; none of the 25 in flight has added a line yet.
    EXPECT_EQ(merchantLines(), QStringList{QStringLiteral("SSL Socket Error, module=card_process")});
    // Each slot has its own client: all 25 are on the wire together, so all end well
    // inside the time-out.
    ASSERT_TRUE(WaitFor([&] { return done == GatewayClient::Slots; }, 14000));
    // Every one of the 25 answers counts as an approval.
    EXPECT_EQ(approved, GatewayClient::Slots);
    EXPECT_EQ(payments().gateway().busySlots(), 0);
    // One result-queue row per approval.
    EXPECT_EQ(payments().resultQueue().usedRows(), GatewayClient::Slots);
    EXPECT_EQ(merchantLines().filter(QStringLiteral("Credit Card Transaction Posted to PayGate from ")).size(),
              GatewayClient::Slots);
}

TEST_F(PaymentsFixture, AFailedAuthorisationQueuesAndStoresNothing)
{
    // The path the gateway serves, the one merchant line expected, and whether a capture is sent
    // instead of an authorisation.
    struct Case { const char *path; const char *line; bool capture; };
    const Case cases[] = {
        {"/garbage", "SSL Socket Error, module=card_process", false},
        {"/empty", "SSL Socket Error, module=card_settle", true},
    };
    for (const Case &c : cases) {
        // Cleared so each case compares only its own lines.
        core.lstMerchant.clear();
        core.settings.gateway.payGateUrl = gateway->url(c.path);
        // A log record under keys "23" and "131"; IsAlreadySettled below checks those keys are
        // still unsettled after the failed request.
        payments().transactionLog().AddLogRecord("23", "%B4111111111111111^DOE/J^2512101?7", "0", "0001.00", "131");
        // QCoro::waitFor runs the event loop until the task ends and returns its value.
        const bool ok = c.capture
                ? QCoro::waitFor(payments().RequestCapture("PRIOR_AUTH_CAPTURE", "131", "AUTH01", "00077", "23"))
                : QCoro::waitFor(payments().RequestAuthorisation("AUTH_ONLY", "%B4111111111111111^DOE/J^2512101?7", "0",
                                                                 "0001.00", "131", "23", "1"));
        EXPECT_FALSE(ok) << c.path;
        // An authorisation and a capture fail with the same text but different module names.
        EXPECT_EQ(merchantLines(), QStringList{QLatin1String(c.line)}) << c.path;
        EXPECT_EQ(payments().resultQueue().usedRows(), 0) << c.path;
        EXPECT_EQ(payments().gateway().busySlots(), 0) << c.path;
        EXPECT_FALSE(payments().transactionLog().IsAlreadySettled("23", "131"));
        // One PayGate entry per failure; the list is cleared so the next case counts from zero.
        EXPECT_EQ(Lines(core.errorLog.windowList()).filter(QStringLiteral("PayGate")).size(), 1) << c.path;
        core.errorLog.windowList().clear();
    }
}

TEST_F(PaymentsFixture, GarbageCardTextsOfEveryLengthEachEndWithOneOutcome)
{
    core.settings.gateway.payGateUrl = gateway->url("/answer");
    QObject context;
    int done = 0;
    // A fixed seed, so every run sends the same bytes.
    quint32 noise = 12345;
    // 2 kinds × 256 lengths (0 to 255) gives the 512 messages waited for below.
    for (int kind = 1; kind <= 2; ++kind)
        for (int length = 0; length <= 255; ++length) {
            QByteArray text(length, Qt::Uninitialized);
            for (char &c : text)
                c = char((noise = noise * 1103515245u + 12345u) >> 24);
            // All 512 start without waiting, far more than the 25 slots, so some find none free.
            QCoro::connect(payments().CardMessage("0017", text, "1", QByteArray::number(kind)), &context, [&] { ++done; });
        }
    ASSERT_TRUE(WaitFor([&] { return done == 512; }, 30000));
    const QStringList lines = merchantLines();
    // A swipe text over 110 characters (after its spaces are trimmed) cannot be unscrambled.
    EXPECT_GE(lines.filter(QStringLiteral("Refused")).size(), 140);
    // Lengths 111 to 255 are 145 texts per kind before any trimming.
    const int requests = lines.filter(QStringLiteral("Posted to PayGate")).size();
    const int failures = lines.filter(QStringLiteral("SSL Socket Error")).size();
    // Each "Posted" line matches one request the gateway actually read.
    EXPECT_EQ(requests, gateway->requests.size());
    EXPECT_GE(requests, GatewayClient::Slots);
    EXPECT_GT(failures, 0);  // more than 25 at once: the rest fail at once
    // However each message ended, no slot is left taken.
    EXPECT_EQ(payments().gateway().busySlots(), 0);
}

TEST_F(PaymentsFixture, AScrambleTableSettingOfTheWrongSizeKeepsTheDefault)
{
    // setting is the configured text; used says whether it must replace the default table.
    struct Case { QString setting; bool used; };
    const Case cases[] = {
        {ScrambleTableText(ScrambleTable{}).replace(QLatin1String("00"), QLatin1String("5A")), true},
        {QStringLiteral("12 34"), false},
        {ScrambleTableText(DefaultScrambleTable()) + QStringLiteral("00"), false},
    };
    for (const Case &c : cases) {
        core.errorLog.windowList().clear();
        core.settings.gateway.cardScrambleTable = c.setting;
        payments().FillCardScrambleTable();
        // A used setting must equal what ParseScrambleTable makes of that same text.
        const ScrambleTable expected = c.used ? *ParseScrambleTable(c.setting) : DefaultScrambleTable();
        EXPECT_EQ(payments().CardScrambleTable, expected) << c.setting.toStdString();
        // A rejected setting logs exactly one error; an accepted one logs none.
        EXPECT_EQ(core.errorLog.windowList().count(), c.used ? 0 : 1) << c.setting.toStdString();
    }
}

}  // namespace
