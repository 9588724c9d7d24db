/*
 * Runs the Google Test window tests inside one QApplication. SIGPIPE is ignored, and the
 * application does not quit when its last window closes.
 */
#include <QApplication>
#include <gtest/gtest.h>
#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The windows are driven without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
