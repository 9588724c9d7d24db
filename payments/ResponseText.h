#pragma once
#include <QByteArray>

// The 16-character text a card terminal shows for the gateway's response reason code.
QByteArray ResponseDisplayText(qint64 code);
