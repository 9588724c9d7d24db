/*
 * Builds the modem parameters form for one serial connection, fills it from the stored connection
 * settings, and sends each operator change to the modem through the hooks' applyModemChange as
 * soon as it is made. Each control's signal starts a coroutine handler through RUN, and every
 * handler funnels into apply(), which passes the connection number n_, the kind of change and its
 * text. load() must run after construction: it saves the serial table when asked to, reloads the
 * settings, shows them and resends polarity, PTT delay and validation. save() resends the port
 * choice and the whole parameter set with quarter-second gaps, reopens the connection and closes
 * the dialog, and done() clears the configured connection.
 */
#include "ui/ModemDialog.h"
#include "core/CoreState.h"
#include "core/Waits.h"
#include "ui/SerialChoices.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace SerialChoices;

// Shown as the only item of the disabled cmbBaud, and written by save() as the Baud value of the
// connection.
const QString ModemDialog::BaudText = QStringLiteral("9600,N,8,1");

// Sets the widget's object name and returns the same pointer, so a control can be created, named
// and assigned in one expression.
template <typename W>
static W *Named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Runs a handler from a signal; the dialog may be gone before it ends.
#define RUN(handler) [this] { QCoro::connect(handler(), this, [] {}); }

// n_ is read from the hook once, here; with no hook it is 0, which lies outside 1..16, so
// showStored() shows default settings and save() stores no baud line.
ModemDialog::ModemDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), core_(core), hooks_(hooks),
      n_(hooks.configuredConnection ? hooks.configuredConnection() : 0)
{
    setObjectName(QStringLiteral("frmComm"));
    setWindowTitle(QStringLiteral("Modem Parameters"));

    cmbComPort = Named(new QComboBox(this), "cmbComPort");
    cmbComPort->addItems(PortNumbers(15));
    cmbBaud = Named(new QComboBox(this), "cmbBaud");
    cmbBaud->addItem(BaudText);
    cmbBaud->setEnabled(false);  // locked
    // Wide enough for the whole settings text with room to spare; the style draws a locked
    // box's text a little wider than its size hint allows for.
    cmbBaud->setMinimumContentsLength(int(QString(BaudText).size()) + 2);
    cmbBaud->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbSpeed = Named(new QComboBox(this), "cmbSpeed");
    cmbSpeed->addItems({QStringLiteral("1200"), QStringLiteral("2400")});
    cmbConsole = Named(new QComboBox(this), "cmbConsole");
    // Console numbers 1 to 15, matched by their text against the stored consoleNum.
    for (int i = 1; i <= 15; ++i)
        cmbConsole->addItem(QString::number(i));
    cmbType = Named(new QComboBox(this), "cmbType");
    cmbType->addItems({QStringLiteral("Trunking"), QStringLiteral("Conv.")});
    cmbPTTDelay = Named(new QComboBox(this), "cmbPTTDelay");
    // Delays in tenths of a second: i = 1 gives 0.1 and i = 25 gives 2.5. Item index i - 1 maps
    // back to the stored tenths count by adding one in pttDelayChosen().
    for (int i = 1; i <= 25; ++i)
        cmbPTTDelay->addItem(QStringLiteral("%1.%2").arg(i / 10).arg(i % 10));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Com Port"), cmbComPort);
    form->addRow(QStringLiteral("Properties"), cmbBaud);
    form->addRow(QStringLiteral("Speed"), cmbSpeed);
    form->addRow(QStringLiteral("Console"), cmbConsole);
    form->addRow(QStringLiteral("Radio Type"), cmbType);
    form->addRow(QStringLiteral("PTT Delay"), cmbPTTDelay);

    // Builds a captioned High/Low frame and writes the two new buttons into the member pointers
    // passed by reference; radio buttons that share a parent are exclusive, so only one of each
    // pair is checked at a time.
    auto polarity = [this](const QString &caption, const char *frameName, QRadioButton *&high, const char *highName,
                           QRadioButton *&low, const char *lowName) {
        auto *frame = Named(new QGroupBox(caption, this), frameName);
        auto *line = new QHBoxLayout(frame);
        high = Named(new QRadioButton(QStringLiteral("High"), frame), highName);
        low = Named(new QRadioButton(QStringLiteral("Low"), frame), lowName);
        line->addWidget(high);
        line->addWidget(low);
        return frame;
    };
    QGroupBox *fraCOR = polarity(QStringLiteral("COR Polarity"), "fraCOR", optCORHI, "optCORHI", optCORLO, "optCORLO");
    QGroupBox *fraAIR =
        polarity(QStringLiteral("On Air Polarity"), "fraAIR", optAIRHI, "optAIRHI", optAIRLO, "optAIRLO");
    chkValidate1 = Named(new QCheckBox(QStringLiteral("Validate Data /w COR"), this), "chkValidate1");

    auto *fraTone = Named(new QGroupBox(QStringLiteral("Encode Test Tone"), this), "fraTone");
    auto *toneLine = new QHBoxLayout(fraTone);
    Command1 = Named(new QPushButton(QStringLiteral("Encode MSK"), fraTone), "Command1");
    Command2 = Named(new QPushButton(QStringLiteral("Stop"), fraTone), "Command2");
    toneLine->addWidget(Command1);
    toneLine->addWidget(Command2);
    // Only one tone button shows at a time: encodeClicked() and stopClicked() swap them once the
    // modem call returns.
    Command2->hide();

    btnOK = Named(new QPushButton(QStringLiteral("Save"), this), "btnOK");
    // Without auto-default, pressing Enter in a combo box or checkbox presses none of these
    // buttons, so a tone or a save never starts by accident.
    for (QPushButton *b : {Command1, Command2, btnOK})
        b->setAutoDefault(false);

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(fraCOR);
    outer->addWidget(fraAIR);
    outer->addWidget(chkValidate1);
    outer->addWidget(fraTone);
    outer->addWidget(btnOK, 0, Qt::AlignRight);
    // The dialog takes exactly the layout's size and the operator cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Only the operator's own choices: showing the stored values does not go through here.
    connect(cmbComPort, &QComboBox::activated, this, RUN(portChosen));
    connect(cmbSpeed, &QComboBox::activated, this, RUN(speedChosen));
    connect(cmbConsole, &QComboBox::activated, this, RUN(consoleChosen));
    connect(cmbType, &QComboBox::activated, this, RUN(radioTypeChosen));
    connect(cmbPTTDelay, &QComboBox::activated, this, RUN(pttDelayChosen));
    // Both buttons of a pair run the same handler, which reads only the Low button, so either
    // click sends the pair's current state.
    connect(optCORHI, &QRadioButton::clicked, this, RUN(corClicked));
    connect(optCORLO, &QRadioButton::clicked, this, RUN(corClicked));
    connect(optAIRHI, &QRadioButton::clicked, this, RUN(airClicked));
    connect(optAIRLO, &QRadioButton::clicked, this, RUN(airClicked));
    connect(chkValidate1, &QCheckBox::clicked, this, RUN(validateClicked));
    connect(Command1, &QPushButton::clicked, this, RUN(encodeClicked));
    connect(Command2, &QPushButton::clicked, this, RUN(stopClicked));
    // Save is the only control that leads to accept().
    connect(btnOK, &QPushButton::clicked, this, RUN(save));
}

// Because reject() does nothing, Escape and any other reject leave the dialog open; the accept()
// at the end of save() is how it ends.
void ModemDialog::reject() {}

// Resets the hooks' configured connection to 0 before the base class finishes the dialog, whatever
// the result code.
void ModemDialog::done(int result)
{
    if (hooks_.setConfiguredConnection)
        hooks_.setConfiguredConnection(0);
    QDialog::done(result);
}

void ModemDialog::showStored()
{
    // Settings are indexed by the 1-based connection number itself. For n_ outside 1..16, a
    // default-constructed ConnectionSettings is shown instead.
    const ConnectionSettings shown = n_ >= 1 && n_ <= 16 ? core_.settings.connection[size_t(n_)] : ConnectionSettings();
    (shown.cor == QLatin1String("LO") ? optCORLO : optCORHI)->setChecked(true);
    (shown.air == QLatin1String("LO") ? optAIRLO : optAIRHI)->setChecked(true);
    // Only the exact text 1, after trimming, checks the box; anything else leaves it clear.
    chkValidate1->setChecked(shown.validateCor.trimmed() == QLatin1String("1"));
    // A space is put in front of the trimmed stored port before ShowStored looks it up.
    ShowStored(cmbComPort, QLatin1Char(' ') + shown.comPort.trimmed());
    // A value outside a list (written by hand) shows nothing, and nothing is sent for it.
    cmbSpeed->setCurrentIndex(cmbSpeed->findText(shown.speed.trimmed()));
    cmbConsole->setCurrentIndex(cmbConsole->findText(shown.consoleNum.trimmed()));
    bool isNumber = false;
    const int delay = shown.pttDelay.trimmed().toInt(&isNumber);
    // The stored delay is a count of tenths: 7 selects index 6, shown as 0.7. Values such as 0, 26
    // or non-numeric text select -1, which leaves the box empty, so pttDelayChosen() sends
    // nothing.
    cmbPTTDelay->setCurrentIndex(isNumber && delay >= 1 && delay <= 25 ? delay - 1 : -1);
    // The radio type is matched untrimmed against Trunking or Conv.
    cmbType->setCurrentIndex(cmbType->findText(shown.trunking));
}

QCoro::Task<> ModemDialog::load()
{
    // Any await may outlive the dialog, so self is checked after each one before any member is
    // touched.
    QPointer<ModemDialog> self(this);
    // saveSerialTable is optional, and its bool result is not looked at.
    if (saveSerialTable) {
        co_await saveSerialTable();
        if (!self)
            co_return;
    }
    // Reloading after the table is saved lets the form show what is now in the store.
    LoadConnectionSettings(core_.store, core_.settings);
    // Puts the tone buttons back in their idle state, with Stop hidden.
    Command2->hide();
    showStored();
    // Showing these counts as choosing them: the modem gets them and they are stored again.
    co_await corClicked();
    if (!self)
        co_return;
    co_await airClicked();
    if (!self)
        co_return;
    co_await pttDelayChosen();
    if (!self)
        co_return;
    // Validation is sent only when it is on; a clear box sends nothing here.
    if (chkValidate1->isChecked())
        co_await validateClicked();
}

// value is taken by copy, so it stays in the coroutine frame across the suspension. With no
// applyModemChange hook, nothing is sent.
QCoro::Task<> ModemDialog::apply(ModemChange change, QString value)
{
    if (hooks_.applyModemChange)
        co_await hooks_.applyModemChange(n_, change, value);
}

QCoro::Task<> ModemDialog::portChosen()
{
    if (hooks_.choosePort)
        co_await hooks_.choosePort(n_, Shown(cmbComPort), false);
}

QCoro::Task<> ModemDialog::speedChosen()
{
    // Index -1, which showStored() sets for a value not in the list, sends nothing.
    if (cmbSpeed->currentIndex() >= 0)
        co_await apply(ModemChange::Speed, cmbSpeed->currentText());
}

QCoro::Task<> ModemDialog::consoleChosen()
{
    if (cmbConsole->currentIndex() >= 0)
        co_await apply(ModemChange::Console, cmbConsole->currentText());
}

QCoro::Task<> ModemDialog::radioTypeChosen()
{
    if (cmbType->currentIndex() >= 0)
        co_await apply(ModemChange::RadioType, cmbType->currentText());
}

QCoro::Task<> ModemDialog::pttDelayChosen()
{
    if (cmbPTTDelay->currentIndex() >= 0)
        co_await apply(ModemChange::PttDelay, QString::number(cmbPTTDelay->currentIndex() + 1));
}

QCoro::Task<> ModemDialog::corClicked()
{
    // Sends LO when the Low button is checked and HI otherwise, so a pair with neither button
    // checked counts as High.
    co_await apply(ModemChange::CorPolarity, optCORLO->isChecked() ? QStringLiteral("LO") : QStringLiteral("HI"));
}

QCoro::Task<> ModemDialog::airClicked()
{
    co_await apply(ModemChange::AirPolarity, optAIRLO->isChecked() ? QStringLiteral("LO") : QStringLiteral("HI"));
}

QCoro::Task<> ModemDialog::validateClicked()
{
    co_await apply(ModemChange::Validate, chkValidate1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

QCoro::Task<> ModemDialog::encodeClicked()
{
    // The buttons swap only after the modem call returns, and only if the dialog still exists.
    QPointer<ModemDialog> self(this);
    co_await apply(ModemChange::EncodeTone, QString());
    if (!self)
        co_return;
    Command1->hide();
    Command2->show();
}

QCoro::Task<> ModemDialog::stopClicked()
{
    QPointer<ModemDialog> self(this);
    co_await apply(ModemChange::StopTone, QString());
    if (!self)
        co_return;
    Command2->hide();
    Command1->show();
}

QCoro::Task<> ModemDialog::save()
{
    // A disabled Save means a save is already running, so a second click while it runs returns
    // here.
    if (!btnOK->isEnabled())
        co_return;
    QPointer<ModemDialog> self(this);
    setCursor(Qt::BusyCursor);
    btnOK->setEnabled(false);
    // The port choice is resent first, before the baud line is stored and the modem parameters
    // follow.
    co_await portChosen();
    if (!self)
        co_return;
    // For a connection in 1..16, the baud line is written both into the in-memory connection
    // settings and into the store under the Settings section.
    if (n_ >= 1 && n_ <= 16) {
        core_.settings.connection[size_t(n_)].baud = BaudText;
        core_.store.setText(QStringLiteral("Settings"), ConnectionKey(QStringLiteral("Baud"), n_), BaudText);
    }
    // Any running test tone is stopped before the parameters are resent.
    co_await apply(ModemChange::StopTone, QString());
    // The whole set once more, a quarter second apart, in the order the modem expects.
    using Step = QCoro::Task<> (ModemDialog::*)();
    const Step steps[] = {&ModemDialog::validateClicked, &ModemDialog::pttDelayChosen, &ModemDialog::speedChosen,
                          &ModemDialog::radioTypeChosen, &ModemDialog::consoleChosen, &ModemDialog::corClicked,
                          &ModemDialog::airClicked};
    for (Step step : steps) {
        if (!self)
            co_return;
        // The wait comes before every step but the first: seven steps give six gaps of 0.25 s,
        // about 1.5 s in all.
        if (step != steps[0]) {
            co_await WaitSeconds(0.25, core_.clock);
            if (!self)
                co_return;
        }
        // Calls the handler through its member pointer on this dialog; each combo handler skips a
        // box that shows no item.
        co_await (this->*step)();
    }
    if (!self)
        co_return;
    // Reloads the connection settings from the store before the connection is reopened.
    LoadConnectionSettings(core_.store, core_.settings);
    if (hooks_.reopenSerialConnection)
        co_await hooks_.reopenSerialConnection(n_);
    if (!self)
        co_return;
    unsetCursor();
    btnOK->setEnabled(true);
    // accept() goes through done(), which clears the configured connection.
    accept();
}
