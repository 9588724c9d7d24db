/*
 * Starts the server either with the operator window or headless. The choice comes from the
 * arguments and environment before any application object exists, since it decides between
 * QApplication and QCoreApplication. A set-support-password run stores a password read from
 * standard input and exits before the lock is taken. Otherwise the folders are made, a lock file
 * keeps one server per data folder, the descriptor limit is raised, and the event loop runs until
 * a termination signal or an exit request ends it.
 */
#include "app/CoreWindowHooks.h"
#include "app/SignalWatcher.h"
#include "ui/DisplayRule.h"
#include "ui/MainWindow.h"
#include "ui/SplashWindow.h"
#include "ui/WindowPrompts.h"
#include "core/EpollDispatcher.h"
#include <QApplication>
#include "core/Clock.h"
#include "server/ServerCore.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QTextStream>
#include <cstdio>
#include <sys/resource.h>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

static int SetSupportPasswordFromStdin(const ServerPaths &paths)
{
    std::string line;
    {
        // Typed at a terminal, the password is not shown.
        termios saved {};
        // Echo is switched off only when standard input is a terminal whose settings could be
        // read. Piped input is taken as is, and the saved settings are restored after the line.
        const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (terminal) {
            std::fprintf(stderr, "Support password: ");
            termios quiet = saved;
            quiet.c_lflag &= tcflag_t(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::getline(std::cin, line);
        if (terminal) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
            std::fprintf(stderr, "\n");
        }
    }
    // Trailing CR and LF are stripped, so a CR LF line from a pipe stores the same password as one
    // typed at the terminal.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Exit status is 2 for an empty password, 1 when storing fails and 0 on success.
    if (line.empty()) {
        std::fprintf(stderr, "roadwise-server: no password given on standard input\n");
        return 2;
    }
    SettingsStore store(paths);
    store.load();
    if (!SetSupportPassword(store, QByteArray::fromStdString(line))) {
        std::fprintf(stderr, "roadwise-server: could not store the support password in %s\n",
                     qPrintable(paths.settingsFile));
        return 1;
    }
    std::printf("Support password stored in %s\n", qPrintable(paths.settingsFile));
    return 0;
}

static QStringList Arguments(int argc, char *argv[])
{
    QStringList list;
    // Decoded with the local 8-bit encoding, because this runs before any application object
    // exists.
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// The window: the splash first; it hands over to the main window, whose showing starts
// the server. Closing the main window asks before the server ends.
static int RunWindow(QApplication &app, const ServerPaths &paths)
{
    // Closing windows never ends the loop on its own; only the exit() calls below do.
    QApplication::setQuitOnLastWindowClosed(false);
    WindowPrompts prompts;
    ServerCore core(paths, prompts);
    SignalWatcher signals;
    // exit(), not quit(): quit() first offers every window its close, and the main window
    // answers a close with the exit question.
    QObject::connect(&signals, &SignalWatcher::terminationRequested, &app, [] { QCoreApplication::exit(0); });
    // Declared after the core and before the window, so on return the window is destroyed first,
    // then the hooks, then the core their lambdas refer to.
    const std::unique_ptr<WindowHooks> hooks =
        MakeCoreWindowHooks(core, QCoreApplication::applicationDirPath(), [] { QCoreApplication::exit(0); });
    MainWindow window(core, *hooks, prompts);
    prompts.setParentWindow(&window);

    QPointer<SplashWindow> splash = new SplashWindow(ServerCore::versionText());
    // On hand-over the main window is shown before the splash goes, and only then does server
    // startup begin. The empty callback discards the coroutine's result.
    QObject::connect(splash, &SplashWindow::handOverRequested, &window, [&window, &core, &splash] {
        window.show();
        splash->deleteLater();
        QCoro::connect(core.Startup(), &core, [] {});
    });
    splash->show();
    const int status = app.exec();
    delete splash.data();  // still there when the program ended before the hand-over
    return status;
}

int main(int argc, char *argv[])
{
    Clock::PinLocalZone();
    const bool windowed = WantsWindow(Arguments(argc, argv), [](const char *name) { return qgetenv(name); });
    InstallHeadlessLoop(!windowed);
    std::unique_ptr<QCoreApplication> application;
    if (windowed)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("roadwise-server"));
    QCoreApplication::setApplicationVersion(ServerCore::versionText());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Roadwise Server: the hub of a vehicle-tracking and dispatch system."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without the operator window."));
    const QCommandLineOption setPassword(QStringLiteral("set-support-password"),
        QStringLiteral("Read the technical-support password from standard input, store its hash and exit."));
    parser.addOption(headless);
    parser.addOption(setPassword);
    parser.process(app);

    const ServerPaths paths = ServerPaths::fromEnvironment();
    if (parser.isSet(setPassword))
        return SetSupportPasswordFromStdin(paths);

    QDir().mkpath(paths.dataDir);
    QDir().mkpath(QFileInfo(paths.settingsFile).absolutePath());

    // One server per data folder: a second start ends at once, silently.
    QLockFile lock(paths.dataFile(QStringLiteral("roadwise-server.lock")));
    // With a stale time of zero, age alone never makes the lock stale, and tryLock(0) does not
    // wait, so a second start returns 0 at once.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 0;

    // 999 Vantor II units plus every other family need more descriptors than the usual
    // soft limit of 1024: take what the hard limit allows.
    rlimit files {};
    // Only the soft limit moves, and only up to the hard limit; a failed call leaves both as they
    // were.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    if (windowed)
        return RunWindow(static_cast<QApplication &>(app), paths);

    HeadlessPrompts prompts;
    ServerCore core(paths, prompts);
    SignalWatcher signals;
    // Headless there is no window to ask, so a termination signal quits the loop directly.
    QObject::connect(&signals, &SignalWatcher::terminationRequested, &app, [&app] { app.quit(); });

    QCoro::connect(core.Startup(), &core, [] {});
    return app.exec();
}
