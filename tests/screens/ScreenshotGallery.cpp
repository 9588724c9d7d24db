// Pictures of the operator window for the documentation: the real server core with its
// main window, a short demonstration feed, then each dialog opened as the operator opens
// it and saved as OUTDIR/<form>.png. Run under a display (scripts/screenshots.sh uses Xvfb).
//   ui-screenshots OUTDIR
#include "app/CoreWindowHooks.h"
#include "core/Clock.h"
#include "core/Waits.h"
#include "server/ServerCore.h"
#include "tests/kit/TestKit.h"
#include "ui/MainWindow.h"
#include "ui/WindowPrompts.h"
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <memory>

using namespace testkit;

namespace {

struct Gallery {
    QString outDir;
    ServerCore &core;
    MainWindow &window;
    QStringList saved, missing;

    QWidget *topLevel(const QString &name) const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        return nullptr;
    }

    QCoro::Task<QWidget *> waitFor(const QString &name)
    {
        for (int i = 0; i < 50; ++i) {
            if (QWidget *w = topLevel(name))
                co_return w;
            co_await WaitMilliseconds(100);
        }
        co_return nullptr;
    }

    void save(QWidget *w, const QString &name)
    {
        const QString file = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (w->grab().save(file))
            saved << file;
        else
            missing << name + QStringLiteral(" (not saved)");
    }

    static void closeWindow(QWidget *w)
    {
        if (auto *d = qobject_cast<QDialog *>(w))
            d->done(QDialog::Rejected);  // also the dialogs whose only way out is Save
        else
            w->close();
    }

    // Opens a window through the main window's handler, saves its picture and closes it.
    QCoro::Task<> shoot(void (MainWindow::*open)(), const QString &form)
    {
        QMetaObject::invokeMethod(&window, [this, open] { (window.*open)(); }, Qt::QueuedConnection);
        co_await shootOpened(form);
    }

    QCoro::Task<> shootOpened(const QString &form)
    {
        QWidget *w = co_await waitFor(form);
        if (!w) {
            missing << form;
            co_return;
        }
        co_await WaitMilliseconds(400);  // let it lay out and paint
        save(w, form);
        closeWindow(w);
        co_await WaitMilliseconds(200);
    }

    // The serial connections dialog, and through its Configure buttons the dialog of each
    // connection type (rows 1..3 are set up as modem, billing and FleetSync connections).
    QCoro::Task<> shootSerialDialogs()
    {
        QMetaObject::invokeMethod(&window, "openSerialCommunications", Qt::QueuedConnection);
        QWidget *serial = co_await waitFor(QStringLiteral("frmSerialComm"));
        if (!serial) {
            missing << QStringLiteral("frmSerialComm");
            co_return;
        }
        co_await WaitMilliseconds(400);
        save(serial, QStringLiteral("frmSerialComm"));
        const QString forms[] = {QStringLiteral("frmComm"), QStringLiteral("frmBillingOutput"),
                                 QStringLiteral("frmFleetSync")};
        QList<QPushButton *> configure;
        for (QPushButton *b : serial->findChildren<QPushButton *>())
            if (b->text().remove(QLatin1Char('&')) == QLatin1String("Configure"))
                configure << b;
        for (int row = 0; row < 3; ++row) {
            if (row >= configure.size()) {
                missing << forms[row];
                continue;
            }
            QPointer<QPushButton> button = configure[row];
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
            co_await shootOpened(forms[row]);
        }
        if (QWidget *still = topLevel(QStringLiteral("frmSerialComm")))
            closeWindow(still);
    }

    QCoro::Task<> run()
    {
        co_await WaitMilliseconds(1500);  // the demonstration feed reaches the lists
        window.revealDebugStrip();
        co_await WaitMilliseconds(500);
        save(&window, QStringLiteral("frmMain"));
        co_await shoot(&MainWindow::openNetworkParameters, QStringLiteral("frmNetworkParams"));
        co_await shoot(&MainWindow::openProgramOptions, QStringLiteral("frmProgramOptions"));
        co_await shoot(&MainWindow::openPaymentGateway, QStringLiteral("frmPaymentGateway"));
        co_await shoot(&MainWindow::openVantorDebugScreen, QStringLiteral("frmVantorDebug"));
        co_await shoot(&MainWindow::openVantorHsArray, QStringLiteral("frmVantorDebug2"));
        co_await shoot(&MainWindow::showAbout, QStringLiteral("frmAbout"));
        co_await shoot(&MainWindow::showErrorLog, QStringLiteral("frmErrorLog"));
        co_await shootSerialDialogs();
    }
};

// A Tolva modem and a mapping client that talk a little, so the lists are not empty.
struct DemoFeed {
    LoopbackClient mapping, modem;
    QCoro::Task<> run(ServerCore &core)
    {
        mapping.connectTo(core.ClientSocket1.port());
        modem.connectTo(core.Tolva_Socket1.port());
        mapping.send("?5");
        // One report per arrival, as modems send them.
        for (int i = 0; i < 12; ++i) {
            const char record[8] = {0x0A, 0x00, char(0x10 + i), 0x74, char(i), 0x00, '\n', '\r'};
            modem.send(QByteArray(record, 8));
            co_await WaitMilliseconds(60);
        }
        mapping.send(QByteArray("\x02" "1234" "\x03" "DISPATCH: CALL THE OFFICE\r", 31));
        // A block too short to read, so the error log has a line to show.
        co_await WaitMilliseconds(60);
        modem.send(QByteArray("\x11\x00\x07", 3));
    }
};

}  // namespace

int main(int argc, char **argv)
{
    Clock::PinLocalZone();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui-screenshots OUTDIR\n");
        return 2;
    }
    const QString outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outDir);

    TempXdg xdg;
    // Three serial connections on pseudo-terminals: a modem, a billing line, a FleetSync radio.
    PtyPair modemLine, billingLine, radioLine;
    auto port = [] { return QString::number(FreePort()); };
    xdg.writeSettings({{"Network",
                        {{"CLI1_Socket", QString::number(FreeClientPort())}, {"CDPD1_Socket", port()},
                         {"FS_Socket", port()}, {"THRD_Socket", port()}, {"Airlink_Socket", port()},
                         {"Tolva_Socket", port()}, {"Console_Socket", port()}}},
                       {"Serial", {{"Con1", "1"}, {"CType1", "0"}, {"Con2", "1"}, {"CType2", "1"},
                                   {"Con3", "1"}, {"CType3", "4"}}},
                       {"Settings", {{"ComPort1", "1"}, {"ComPort2", "2"}, {"ComPort3", "3"}}},
                       {"SerialDevices", {{"COM1", modemLine.slaveName()}, {"COM2", billingLine.slaveName()},
                                          {"COM3", radioLine.slaveName()}}}});
    WindowPrompts prompts;
    ServerCore core(xdg.paths(), prompts);
    const std::unique_ptr<WindowHooks> hooks = MakeCoreWindowHooks(core, QString(), [] {});
    MainWindow window(core, *hooks, prompts);
    prompts.setParentWindow(&window);
    window.show();

    DemoFeed feed;
    Gallery gallery{outDir, core, window, {}, {}};
    int status = 1;
    QCoro::connect(core.Startup(), &core, [&] {
        QCoro::connect(feed.run(core), &core, [] {});
        QCoro::connect(gallery.run(), &core, [&] {
            for (const QString &f : gallery.saved)
                std::printf("saved %s\n", qPrintable(f));
            for (const QString &m : gallery.missing)
                std::fprintf(stderr, "no picture of %s: it did not open\n", qPrintable(m));
            status = gallery.missing.isEmpty() ? 0 : 1;
            QCoreApplication::exit(status);
        });
    });
    app.exec();
    return status;
}
