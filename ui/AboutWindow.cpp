/*
 * Builds the about dialog: a large bold title, the version text passed in, two wrapped notes and
 * an OK button that accepts, stacked in one vertical layout. Every margin, gap and size is given
 * in twips and turned into pixels by the TwipScale taken for this widget, and the dialog ends at
 * one fixed size.
 */
#include "ui/AboutWindow.h"
#include "ui/Twips.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The flags keep only a title bar, system menu and close button, so the dialog offers no minimize
// or maximize button.
AboutWindow::AboutWindow(const QString &versionText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ApplicationTitle);
    const TwipScale tw = TwipScale::forWidget(this);

    auto *lblTitle = new QLabel(ApplicationTitle, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle->font();
    // The title grows to 1.6 times the label's default size; a 10-point default becomes 16 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    auto *lblVersion = new QLabel(QStringLiteral("Version ") + versionText, this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));

    auto *lblDescription = new QLabel(QStringLiteral(
        "Server Software For Use With Kestrel Communications Roadwise Client Software Package."), this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);

    auto *lblSupport = new QLabel(QStringLiteral(
        "For technical support, call your Roadwise dealer or choose Help, Technical Support."), this);
    lblSupport->setObjectName(QStringLiteral("lblDisclaimer"));
    lblSupport->setWordWrap(true);

    auto *cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // As default button, OK takes the Enter key, so Enter accepts the dialog.
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(tw(240), tw(240), tw(240), tw(240));
    layout->addWidget(lblTitle);
    layout->addWidget(lblVersion);
    layout->addSpacing(tw(120));
    layout->addWidget(lblDescription);
    // The stretch takes all spare height, so the support note sits at the bottom, just above the
    // OK row.
    layout->addStretch(1);
    layout->addWidget(lblSupport);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    // Fixed at 5730 by 3450 twips, the layout cannot grow or shrink the dialog.
    setFixedSize(tw(5730), tw(3450));
}
