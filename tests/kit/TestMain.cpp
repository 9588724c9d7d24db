#include "core/EpollDispatcher.h"
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <csignal>

int main(int argc, char **argv)
{
    // A peer that goes away must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The loop the headless server runs on.
    InstallHeadlessLoop(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
