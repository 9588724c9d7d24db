#include "history/HistoryDatabase.h"
#include "core/ServerCore.h"

HistoryDatabase::HistoryDatabase(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(history): fill with the archive operations.
void HistoryDatabase::CheckHistoryPointerDate() {}
bool HistoryDatabase::code4initVB() { return true; }
QCoro::Task<> HistoryDatabase::PurgeBlankHistory() { co_return; }
QCoro::Task<> HistoryDatabase::ArchiveHistory() { co_return; }
