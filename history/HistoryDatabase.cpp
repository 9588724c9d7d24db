#include "history/HistoryDatabase.h"
#include "core/ServerCore.h"

HistoryDatabase::HistoryDatabase(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(history): fill with the archive operations.
QByteArray HistoryDatabase::GetHistoryPointer() { return core_.clock.now().toString(QStringLiteral("yyyyMMdd")).toLatin1() + "000001"; }
void HistoryDatabase::AddHistoryRecord(const QByteArray &) {}
void HistoryDatabase::CheckHistoryPointerDate() {}
bool HistoryDatabase::code4initVB() { return true; }
QCoro::Task<> HistoryDatabase::PurgeBlankHistory() { co_return; }
QCoro::Task<> HistoryDatabase::ArchiveHistory() { co_return; }
