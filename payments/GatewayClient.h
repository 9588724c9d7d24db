#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>
#include <array>

class QNetworkAccessManager;
struct GatewaySettings;

// HTTPS posts to the payment gateway through 25 request slots, each with its own client
// (so 25 posts really are on the wire at once). Certificates and host names are verified;
// [Gateway] CA_File adds authorities for a private or a test gateway. Redirects are not
// followed: the body holds the transaction key and goes to the configured address only.
class GatewayClient : public QObject {
    Q_OBJECT
public:
    static constexpr int Slots = 25;
    static constexpr int TimeoutMs = 15000;
    // A gateway answer is one short line; a longer one is refused, so a broken or hostile
    // gateway cannot make the server hold more than this per request.
    static constexpr qint64 AnswerMax = 8192;

    struct Result {
        bool ok = false;
        QByteArray body;
        QString why;  // for the error log; never holds the request
    };

    explicit GatewayClient(const GatewaySettings &settings, QObject *parent = nullptr);
    ~GatewayClient() override;

    // The lowest free slot (1..25), now busy; 0 when every slot is busy.
    int takeSlot();
    void freeSlot(int n);
    int busySlots() const;

    // Posts body to the gateway URL on a slot taken before, and frees the slot when the
    // post has ended, whatever the outcome. Ends within TimeoutMs.
    QCoro::Task<Result> post(int slot, QByteArray body);

    // Busy flags of slots 1..25 (index 0 unused).
    std::array<bool, Slots + 1> GatewaySlots{};

private:
    QNetworkAccessManager *manager(int slot);
    QSslConfiguration sslConfiguration();

    const GatewaySettings &settings_;
    std::array<QNetworkAccessManager *, Slots + 1> managers_{};
    QString loadedCaFile_;
    bool caLoaded_ = false;
    QSslConfiguration ssl_;
};
