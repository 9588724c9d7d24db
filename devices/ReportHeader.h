#pragma once
#include <QByteArray>
#include <QString>

// The two list lines a forwarded modem packet gets: its first six bytes in hexadecimal
// ("02 01 02 01 00 00 ", 18 characters) and the text after its first CR.
QString ShownHeaderText(const QByteArray &block);
// Everything after the first CR; the whole block when it holds no CR.
QByteArray TextAfterFirstCr(const QByteArray &block);
