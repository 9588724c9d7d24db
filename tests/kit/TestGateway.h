#pragma once
// A real HTTPS payment gateway on loopback for the tests, with certificates from a test
// authority made when the test runs (openssl). What it answers is chosen per request by
// the URL's path, so one gateway serves every case of a table at once.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <memory>

class QSslServer;
class QSslSocket;

namespace testkit {

// A certificate authority and a server certificate it signed for localhost and 127.0.0.1.
class TestAuthority {
public:
    TestAuthority();
    bool ok() const { return ok_; }
    QString caFile() const;  // the authority's certificate, for [Gateway] CA_File
    QSslCertificate serverCertificate() const;
    QSslKey serverKey() const;

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

class TestGateway : public QObject {
public:
    struct Request {
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    // Paths: "/answer" answers `answer` at once, "/slow" after slowMs, "/silent" never,
    // "/garbage" with bytes that are no HTTP, "/empty" 200 with no body, "/huge" 200 with
    // 10 MiB, "/drip" one byte every 200 ms for ever, "/redirect" a 302 to "/answer",
    // "/error" a 500 with an answer-like body.
    explicit TestGateway(const TestAuthority &authority);
    ~TestGateway() override;
    bool listening() const;
    int port() const;
    QString url(const char *path) const;

    QByteArray answer = "1.0|1|1|This transaction has been approved.|AUTH01|P||0000077|";
    int slowMs = 3000;
    QList<Request> requests;  // every whole request received, in order
    int tlsFailures = 0;      // handshakes that did not complete

private:
    void accept();
    void serve(QSslSocket *s, QByteArray &buffer);
    void respond(QSslSocket *s, const Request &r);
    std::unique_ptr<QSslServer> server_;
};

// The fields of a form body, decoded, in order.
QList<std::pair<QByteArray, QByteArray>> FormFields(const QByteArray &body);

}  // namespace testkit
