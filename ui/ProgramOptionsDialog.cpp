/*
 * Builds the Program Options dialog, fills it from core_.settings.options and passes the
 * operator's choices to hooks_.saveProgramOptions only when Save is pressed. The billing formats
 * are fetched once into formats_, and the combo's positions are their positions, so formatChosen
 * can map the current index straight back to formats_ to show that format's example. "Change File
 * Name" runs a coroutine that opens a save-file dialog and keeps the chosen path in chosenFile_.
 * save passes chosenFile_ on as newErrorFile, which is an empty optional when no file was chosen.
 * Cancel rejects and stores nothing.
 */
#include "ui/ProgramOptionsDialog.h"
#include "ui/ModalDialog.h"
#include "core/CoreState.h"
#include "ui/Twips.h"
#include "ui/WindowHooks.h"
#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

const QString ProgramOptionsDialog::FileFilter = QStringLiteral("(*.txt) Text Files (*.txt)");

ProgramOptionsDialog::ProgramOptionsDialog(CoreState &core, WindowHooks &hooks, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      core_(core), hooks_(hooks)
{
    setObjectName(QStringLiteral("frmProgramOptions"));
    setWindowTitle(QStringLiteral("Program Options"));
    const TwipScale tw = TwipScale::forWidget(this);
    // Without the hook, formats_ stays empty and the combo gets no entries. Its index is then -1,
    // so Save returns without storing or closing.
    if (hooks_.billingFormats)
        formats_ = hooks_.billingFormats();

    auto *fraTransmit = new QGroupBox(QStringLiteral(" Transmit Data Method "), this);
    fraTransmit->setObjectName(QStringLiteral("fraTransmit"));
    optSequential = new QRadioButton(QStringLiteral("Sequential TX"), fraTransmit);
    optSequential->setObjectName(QStringLiteral("optSequential"));
    optSimulcast = new QRadioButton(QStringLiteral("Simulcast TX"), fraTransmit);
    optSimulcast->setObjectName(QStringLiteral("optSimulcast"));
    auto *transmit = new QHBoxLayout(fraTransmit);
    transmit->addWidget(optSequential);
    transmit->addWidget(optSimulcast);
    transmit->addStretch(1);

    auto *fraBilling = new QGroupBox(QStringLiteral(" Billing Output Format "), this);
    fraBilling->setObjectName(QStringLiteral("fraBilling"));
    auto *lblSelect = new QLabel(QStringLiteral("Select Format From List: "), fraBilling);
    lblSelect->setObjectName(QStringLiteral("lblSelect"));
    cmbBillingType = new QComboBox(fraBilling);
    cmbBillingType->setObjectName(QStringLiteral("cmbBillingType"));
    for (const BillingFormatText &f : formats_)
        cmbBillingType->addItem(f.listText);
    lblSelect->setBuddy(cmbBillingType);
    auto *lblExampleCaption = new QLabel(QStringLiteral("Billing Output Example: "), fraBilling);
    lblExampleCaption->setObjectName(QStringLiteral("lblExampleCaption"));
    lblExample = new QLabel(fraBilling);
    lblExample->setObjectName(QStringLiteral("lblExample"));
    lblExample->setTextFormat(Qt::PlainText);  // the examples hold "<cr>" and "<lf>" literally
    QFont bold = lblExample->font();
    bold.setBold(true);
    lblExample->setFont(bold);
    auto *lblLegend = new QLabel(QStringLiteral("C = Console, M = Type,  V = Vehicle, S = Status, T = Time Stamp"),
                                 fraBilling);
    lblLegend->setObjectName(QStringLiteral("lblLegend"));
    auto *billing = new QVBoxLayout(fraBilling);
    auto *selectRow = new QHBoxLayout;
    selectRow->addWidget(lblSelect);
    selectRow->addWidget(cmbBillingType, 1);
    billing->addLayout(selectRow);
    auto *exampleRow = new QHBoxLayout;
    exampleRow->addWidget(lblExampleCaption);
    exampleRow->addWidget(lblExample, 1);
    billing->addLayout(exampleRow);
    billing->addWidget(lblLegend);

    auto *fraErrors = new QGroupBox(QStringLiteral(" Error Logging "), this);
    fraErrors->setObjectName(QStringLiteral("fraErrors"));
    chkLogErrors = new QCheckBox(QStringLiteral("Log All Errors To File?"), fraErrors);
    chkLogErrors->setObjectName(QStringLiteral("chkLogErrors"));
    btnChangeFile = new QPushButton(QStringLiteral("Change File Name"), fraErrors);
    btnChangeFile->setObjectName(QStringLiteral("btnChangeFile"));
    // Keeps this button from becoming the default button when it has focus, so Enter does not open
    // the file dialog.
    btnChangeFile->setAutoDefault(false);
    auto *errors = new QHBoxLayout(fraErrors);
    errors->addWidget(chkLogErrors);
    errors->addStretch(1);
    errors->addWidget(btnChangeFile);

    QPushButton *btnSave = DialogButton(this, "btnSave", QStringLiteral("Save"));
    QPushButton *btnCancel = DialogButton(this, "btnCancel", QStringLiteral("Cancel"));
    QHBoxLayout *buttons = RightAlignedRow({btnSave, btnCancel});

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(fraTransmit);
    layout->addWidget(fraBilling);
    layout->addWidget(fraErrors);
    layout->addLayout(buttons);
    setMinimumWidth(tw(6600));
    // The dialog is held at its layout's size hint, which is at least the minimum width set above,
    // so the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Load: the values in force now.
    const ProgramOptions &o = core_.settings.options;
    (o.txMethod == 0 ? optSequential : optSimulcast)->setChecked(true);
    // Connected before the index is set so that the example label follows the initial selection.
    connect(cmbBillingType, &QComboBox::currentIndexChanged, this, &ProgramOptionsDialog::formatChosen);
    // A stored billingType outside the list gives -1. For example, 7 with five formats leaves
    // nothing selected and the example empty, and Save does nothing until a format is picked.
    cmbBillingType->setCurrentIndex(o.billingType >= 0 && o.billingType < cmbBillingType->count() ? o.billingType : -1);
    // The first addItem already made index 0 current, so setting 0 again emits no signal. This
    // explicit call shows the example in that case too.
    formatChosen(cmbBillingType->currentIndex());
    chkLogErrors->setChecked(o.logErrors != 0);
    // clicked is emitted only on operator clicks, not by setChecked, so the button's starting
    // state has to be set by hand here.
    btnChangeFile->setEnabled(chkLogErrors->isChecked());
    // clicked passes the box's new checked state, which becomes the button's enabled state.
    connect(chkLogErrors, &QCheckBox::clicked, btnChangeFile, &QWidget::setEnabled);

    // QCoro::connect starts the task with an empty continuation, so the coroutine keeps running
    // after this lambda returns.
    connect(btnChangeFile, &QPushButton::clicked, this, [this] { QCoro::connect(changeFileName(), this, [] {}); });
    connect(btnSave, &QPushButton::clicked, this, &ProgramOptionsDialog::save);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ProgramOptionsDialog::formatChosen(int index)
{
    // Index -1 or an index beyond formats_ shows an empty example.
    lblExample->setText(index >= 0 && index < formats_.size() ? formats_[index].example : QString());
}

QCoro::Task<> ProgramOptionsDialog::changeFileName()
{
    // choosing_ stops a second click from opening another file dialog while one is already open.
    if (choosing_)
        co_return;
    choosing_ = true;
    // The options dialog may be destroyed while the file dialog is open. self and files detect
    // that after the await, and no members are touched then.
    QPointer<ProgramOptionsDialog> self(this);
    QPointer<QFileDialog> files = new QFileDialog(this, QStringLiteral("Change File Name"));
    files->setObjectName(QStringLiteral("dlgErrorFile"));
    files->setOption(QFileDialog::DontUseNativeDialog);
    files->setAcceptMode(QFileDialog::AcceptSave);
    files->setNameFilter(FileFilter);
    files->setDefaultSuffix(QStringLiteral("txt"));
    // Starts from the name already chosen in this session of the dialog, or else from the stored
    // error file.
    files->selectFile(chosenFile_.value_or(core_.settings.options.errorFile));
    // open() shows the dialog window-modally and returns at once. The coroutine resumes when
    // finished delivers the dialog's result.
    files->open();
    const int result = co_await qCoro(files.data(), &QDialog::finished);
    if (!self || !files)
        co_return;
    choosing_ = false;
    // A cancelled dialog, or an accepted one with no selection, leaves any earlier choice in
    // chosenFile_ as it was.
    if (result == QDialog::Accepted && !files->selectedFiles().isEmpty())
        chosenFile_ = files->selectedFiles().first();
    // Deletion is deferred to the event loop because this code resumes from inside the file
    // dialog's own finished signal.
    files->deleteLater();
}

void ProgramOptionsDialog::save()
{
    // With no billing format selected, Save stores nothing and the dialog stays open.
    if (cmbBillingType->currentIndex() < 0)
        return;  // no format to store
    ProgramOptionsChoice choice;
    choice.simulcast = optSimulcast->isChecked();
    choice.logErrors = chkLogErrors->isChecked();
    choice.newErrorFile = chosenFile_;
    choice.billingType = cmbBillingType->currentIndex();
    if (hooks_.saveProgramOptions)
        hooks_.saveProgramOptions(choice);
    // The dialog closes even when no save hook is set.
    accept();
}
