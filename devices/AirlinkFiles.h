#pragma once
#include <QByteArray>
#include <QString>

// The working file of a transfer ("Airlink Files") and its kept copy ("Airlink Files
// Debuger") in the data folder. Both folders are created when missing.
class AirlinkFiles {
public:
    explicit AirlinkFiles(QString dataDir) : dataDir_(std::move(dataDir)) {}

    static QString extension(char kind) { return kind == 'S' ? QStringLiteral(".sid") : QStringLiteral(".pbw"); }
    QString workingFile(const QByteArray &padded, char kind) const;
    QString copyFile(const QByteArray &padded, char kind) const;

    // Appends the piece's bytes to both files exactly as they came: no line end is added,
    // so the stored file is what the device sent. False when either cannot be written.
    bool StoreAirlinkPiece(const QByteArray &piece, const QByteArray &padded, char kind);
    void DeleteAirlinkFile(const QByteArray &padded, char kind);

private:
    QString dataDir_;
};
