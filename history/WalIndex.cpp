#include "history/WalIndex.h"
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

WalIndex::WalIndex(const QString &databasePath) : path_((databasePath + QStringLiteral("-shm")).toLocal8Bit()) {}

WalIndex::~WalIndex()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WalIndex::read(WalState &state)
{
    if (fd_ < 0)
        fd_ = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
    // Two copies of the header (0 and 48), then the checkpoint record with nBackfill (96).
    unsigned char buf[100];
    if (fd_ < 0 || ::pread(fd_, buf, sizeof buf, 0) != ssize_t(sizeof buf) || std::memcmp(buf, buf + 48, 48) != 0)
        return false;
    std::memcpy(state.header, buf, 48);
    quint16 page = 0;
    std::memcpy(&page, buf + 14, 2);
    std::memcpy(&state.frames, buf + 16, 4);
    std::memcpy(&state.folded, buf + 96, 4);
    state.pageSize = page == 1 ? 65536 : page;
    return true;
}
