#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Protected settings values. A secret is sealed with a per-user key kept in a file of
// mode 0600 (created on first use) and written as "enc:" + base64(nonce + box).
class Secrets {
public:
    explicit Secrets(QString keyFilePath);

    static bool init();  // libsodium's own start; safe to call more than once

    // Sealed text for the settings file; empty when the key cannot be had.
    std::optional<QString> seal(const QByteArray &plain);
    // The plain value of a stored text. A value without the "enc:" mark was stored in
    // plain text and is still accepted as it is. A sealed value that does not open
    // (another user's key, a damaged text) gives nullopt.
    std::optional<QByteArray> unseal(const QString &stored);
    static bool isSealed(const QString &stored);

    QString keyFilePath() const { return keyPath_; }

private:
    bool loadOrCreateKey();
    QString keyPath_;
    QByteArray key_;
};

// One-way password hashes (Argon2id) for the technical-support password.
QString HashPassword(const QByteArray &password);
bool VerifyPassword(const QString &storedHash, const QByteArray &password);
