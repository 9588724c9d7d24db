/*
 * Builds the network parameters form from six captioned frames in a two-column grid, each holding
 * label-and-field rows and a wrapped note, and fills it from the machine's address and the stored
 * network settings. MakeFrame() creates each frame, AddField() adds its rows and AddNote() adds
 * its note, and all three share a Frame record that counts the rows. Typing a client port fills
 * its two derived ports at once, and the keep-alive box takes effect at once through a callback or
 * the core state. save() asks before anything is stored, then closes the network connections and
 * writes every port field over a copy of the settings in force.
 */
#include "ui/NetworkParamsDialog.h"
#include "ui/ModalDialog.h"
#include "core/CoreState.h"
#include "core/SettingsSaves.h"
#include "core/SocketArray.h"
#include "ui/Twips.h"
#include "ui/WindowHooks.h"
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

// save() asks this over the dialog; only a yes leads to closing connections and storing.
const QString NetworkParamsDialog::SaveQuestion =
    QStringLiteral("In order to save changes, all active network connections will be closed.  Continue?");

namespace {

// Shared by the client frame and the FleetSync frame.
const QString kClientNote = QStringLiteral(
    "Note:  Select a port number above.  This will be the port number you supply to the Roadwise Client "
    "installations at the remote locations.  If you change this port number at any time, it will discontinue "
    "service to all connected users.");

constexpr int NoteWidth = 4680;  // twips; every frame is as wide as its note

QLabel *Note(const QString &text, QWidget *parent)
{
    auto *note = new QLabel(text, parent);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    font.setItalic(true);
    note->setFont(font);
    note->setWordWrap(true);
    // The note is fixed at the frame width, scaled from twips for the parent's screen. It is given
    // at least the height its wrapped text needs at that width, so no line is cut off.
    const int width = TwipScale::forWidget(parent)(NoteWidth);
    note->setFixedWidth(width);
    note->setMinimumHeight(note->heightForWidth(width));
    return note;
}

// A frame with its caption, rows of label and field, and its note below.
struct Frame {
    QGroupBox *box;
    QGridLayout *rows;
    // The next free grid row; AddField() advances it, and so does any extra row, such as the
    // keep-alive box.
    int next = 0;
};

// The box's own layout is the vertical one, so AddNote() can add below the grid; the Frame starts
// at row 0.
Frame MakeFrame(const QString &caption, QWidget *parent)
{
    auto *box = new QGroupBox(caption, parent);
    auto *outer = new QVBoxLayout(box);
    auto *rows = new QGridLayout;
    outer->addLayout(rows);
    return {box, rows};
}

// The caption's object name is the field name plus Label, which the constructor uses to find a
// caption and hide it.
QLineEdit *AddField(Frame &f, const QString &name, const QString &label, bool readOnly)
{
    auto *caption = new QLabel(label, f.box);
    caption->setObjectName(name + QStringLiteral("Label"));
    auto *edit = new QLineEdit(f.box);
    edit->setObjectName(name);
    edit->setReadOnly(readOnly);
    caption->setBuddy(edit);
    f.rows->addWidget(caption, f.next, 0);
    f.rows->addWidget(edit, f.next, 1);
    ++f.next;
    return edit;
}

void AddNote(Frame &f, const QString &name, const QString &text)
{
    QLabel *note = Note(text, f.box);
    note->setObjectName(name);
    // Relies on the box having been made by MakeFrame(), whose layout is a QVBoxLayout; this cast
    // is valid only for such a box.
    static_cast<QVBoxLayout *>(f.box->layout())->addWidget(note);
}

}  // namespace

// setKeepAlive may be empty, in which case keepAliveClicked() sets the switch on the core state
// directly.
NetworkParamsDialog::NetworkParamsDialog(CoreState &core, WindowHooks &hooks, std::function<void(bool)> setKeepAlive,
                                         QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      core_(core), hooks_(hooks), setKeepAlive_(std::move(setKeepAlive))
{
    setObjectName(QStringLiteral("frmNetworkParams"));
    setWindowTitle(QStringLiteral("Network Parameters"));
    prompts_.setParentWindow(this);
    const TwipScale tw = TwipScale::forWidget(this);

    Frame local = MakeFrame(QStringLiteral(" Local TCP/IP Address "), this);
    local.box->setObjectName(QStringLiteral("fraLocal"));
    // Both address fields are read-only: they show what the machine reports, and save() never
    // reads them.
    txtLocalIP = AddField(local, QStringLiteral("txtLocalIP"), QStringLiteral("Local IP Address"), true);
    txtLocalHost = AddField(local, QStringLiteral("txtLocalHost"), QStringLiteral("Local Host Alias"), true);
    AddNote(local, QStringLiteral("lblNoteLocal"), QStringLiteral(
        "Note:  You can not edit the Local IP Address or Local Host Alias fields.  These item are configured "
        "through Windows.  Consult your network specialist for help configuring your local area network."));

    Frame client = MakeFrame(QStringLiteral(" Roadwise Client Port Selection "), this);
    client.box->setObjectName(QStringLiteral("fraClient"));
    txtClientSocket1 = AddField(client, QStringLiteral("txtClientSocket1"), QStringLiteral("Listening Port Number"), false);
    // The derived ports are read-only; clientPortChanged() fills them from the listening port.
    txtClientSocket2 = AddField(client, QStringLiteral("txtClientSocket2"), QStringLiteral(" Back-fill Portal"), true);
    txtClientSocketAirlink = AddField(client, QStringLiteral("txtClientSocketAirlink"),
                                      QStringLiteral("  Airlink Link Portal"), true);
    // The Airlink portal row is hidden along with its caption, which is found by the name
    // AddField() gave it; clientPortChanged() still fills the field.
    txtClientSocketAirlink->setVisible(false);
    client.box->findChild<QLabel *>(QStringLiteral("txtClientSocketAirlinkLabel"))->setVisible(false);
    AddNote(client, QStringLiteral("lblNoteClient"), kClientNote);

    Frame vantor = MakeFrame(QStringLiteral(" Vantor II Network Settings "), this);
    vantor.box->setObjectName(QStringLiteral("fraVantor"));
    txtCDPDSocket1 = AddField(vantor, QStringLiteral("txtCDPDSocket1"), QStringLiteral("Listening Port Number"), false);
    // Five characters at most, enough for any TCP port number up to 65535.
    txtCDPDSocket1->setMaxLength(5);
    chkCDPD = new QCheckBox(QStringLiteral("Send Keep Alive Messages"), vantor.box);
    chkCDPD->setObjectName(QStringLiteral("chkCDPD"));
    // The keep-alive box is hidden, but it is still loaded from the core state and wired to
    // keepAliveClicked(), and defaults() still checks it.
    chkCDPD->setVisible(false);
    // Spans both columns of its row, and advances the Frame's row counter by hand, as AddField()
    // would.
    vantor.rows->addWidget(chkCDPD, vantor.next++, 0, 1, 2);
    AddNote(vantor, QStringLiteral("lblNoteVantor"), QStringLiteral(
        "Note:  Select a port number above.  This will be the port number you need to program any Vantor II "
        "devices you wish to connect to this program.  If you change this port number at any time, it will "
        "discontinue service to all connected users."));

    Frame fleetSync = MakeFrame(QStringLiteral(" FleetSync / NXDN Port Selection "), this);
    fleetSync.box->setObjectName(QStringLiteral("fraFleetSync"));
    txtFleetSync = AddField(fleetSync, QStringLiteral("txtFleetSync"), QStringLiteral("Listening Port Number"), false);
    AddNote(fleetSync, QStringLiteral("lblNoteFleetSync"), kClientNote);

    Frame thirdParty = MakeFrame(QStringLiteral("Third Party Software Port Selection "), this);
    thirdParty.box->setObjectName(QStringLiteral("fraThirdParty"));
    txtTHRDSocket = AddField(thirdParty, QStringLiteral("txtTHRDSocket"), QStringLiteral("Listening Port Number"), false);
    AddNote(thirdParty, QStringLiteral("lblNoteThirdParty"), QStringLiteral(
        "Note:  Select a port number above.  This will be the port number you supply to any Third Party "
        "Software in order to connect to Roadwise Server.  If you change this port number at any time, it will "
        "discontinue service to all connected users."));

    Frame tolva = MakeFrame(QStringLiteral("Tolva Port Selection "), this);
    tolva.box->setObjectName(QStringLiteral("fraTolva"));
    txtTolvaSocket = AddField(tolva, QStringLiteral("txtTolvaSocket"), QStringLiteral("Listening Port Number"), false);
    AddNote(tolva, QStringLiteral("lblNoteTolva"), QStringLiteral(
        "Note:  Select a port number above.  This will be the port number you program into any 7300D Tolva  "
        "modules that will connect to this server.  If you change this port, it will discontinue service to all "
        "connected devices."));

    // Kept hidden in the Tolva frame's place; "Save" still stores what it holds.
    Frame airlink = MakeFrame(QStringLiteral(" Air-link Port Selection "), this);
    airlink.box->setObjectName(QStringLiteral("fraAirlink"));
    txtAirlinkSocket = AddField(airlink, QStringLiteral("txtAirlinkSocket"), QStringLiteral("Listening Port Number"), false);
    AddNote(airlink, QStringLiteral("lblNoteAirlink"), QStringLiteral(
        "Note:  Select a port number above.  This will be the port number you program into any Air-link 802.11 "
        "modules that will connect to this server.  If you change this port, it will discontinue service to all "
        "connected devices."));
    airlink.box->setVisible(false);

    QPushButton *btnSave = DialogButton(this, "btnSave", QStringLiteral("Save"));
    QPushButton *btnDefaults = DialogButton(this, "btnDefaults", QStringLiteral("Defaults"));
    QPushButton *btnCancel = DialogButton(this, "btnCancel", QStringLiteral("Cancel"));

    auto *grid = new QGridLayout;
    // 180 twips between the two frame columns, converted for this screen.
    grid->setHorizontalSpacing(tw(180));
    grid->addWidget(local.box, 0, 0);
    grid->addWidget(client.box, 1, 0);
    grid->addWidget(vantor.box, 2, 0);
    grid->addWidget(fleetSync.box, 0, 1);
    grid->addWidget(thirdParty.box, 1, 1);
    grid->addWidget(tolva.box, 2, 1);
    // The Airlink frame shares the Tolva frame's cell; because it is hidden, it takes no space
    // there.
    grid->addWidget(airlink.box, 2, 1);
    QHBoxLayout *buttons = RightAlignedRow({btnSave, btnDefaults, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // The dialog takes the layout's size and cannot be resized, so the fixed note widths decide
    // how wide it is.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Load: the address from the console listener's side of the machine, ports from memory.
    txtLocalIP->setText(SocketArray::localIP());
    txtLocalHost->setText(SocketArray::localHostName());
    // Connected before the load, so the setText() below fills the derived ports.
    connect(txtClientSocket1, &QLineEdit::textChanged, this, &NetworkParamsDialog::clientPortChanged);
    const NetworkSettings &n = core_.settings.network;
    txtClientSocket1->setText(n.cli1Socket);
    // The direct call covers an empty stored port: setText() emits textChanged only when the text
    // actually changes.
    clientPortChanged(n.cli1Socket);
    txtCDPDSocket1->setText(n.cdpd1Socket);
    txtFleetSync->setText(n.fsSocket);
    txtTHRDSocket->setText(n.thrdSocket);
    txtTolvaSocket->setText(n.tolvaSocket);
    txtAirlinkSocket->setText(n.airlinkSocket);
    // Read from the core state rather than from the stored network settings, so the box shows the
    // switch as it is now.
    chkCDPD->setChecked(core_.sendKeepAliveChecked());
    // clicked is emitted only by an operator's click, never by setChecked(), so neither this load
    // nor defaults() triggers it; defaults() calls keepAliveClicked() itself.
    connect(chkCDPD, &QCheckBox::clicked, this, &NetworkParamsDialog::keepAliveClicked);
    txtClientSocket1->setFocus();

    // save() is a coroutine. QCoro::connect runs it with this dialog as the context of the empty
    // callback, so nothing runs after it ends.
    connect(btnSave, &QPushButton::clicked, this, [this] { QCoro::connect(save(), this, [] {}); });
    connect(btnDefaults, &QPushButton::clicked, this, &NetworkParamsDialog::defaults);
    // Cancel stores no port; a keep-alive change already made stays made.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void NetworkParamsDialog::clientPortChanged(const QString &text)
{
    // The derived ports follow a number only; anything else leaves them empty.
    bool ok = false;
    // For example, 5200 gives 5201 and 5202, and " 5200 " is trimmed first and gives the same; abc
    // or an empty field clears both derived fields.
    const qlonglong port = text.trimmed().toLongLong(&ok);
    // Keeps port + 2 within qlonglong, so neither sum overflows.
    const bool usable = ok && port <= std::numeric_limits<qlonglong>::max() - 2;
    txtClientSocket2->setText(usable ? QString::number(port + 1) : QString());
    txtClientSocketAirlink->setText(usable ? QString::number(port + 2) : QString());
}

void NetworkParamsDialog::keepAliveClicked(bool on)
{
    // Falls back to the core state only when no callback was given.
    if (setKeepAlive_)
        setKeepAlive_(on);
    else
        core_.SetSendKeepAlive(on);
}

// Fills the fields only; no port is stored until save(). Setting the client port to 5200 fills its
// derived fields with 5201 and 5202 through textChanged, while the keep-alive switch is turned on
// at once.
void NetworkParamsDialog::defaults()
{
    txtClientSocket1->setText(QStringLiteral("5200"));
    txtCDPDSocket1->setText(QStringLiteral("5250"));
    txtFleetSync->setText(QStringLiteral("5251"));
    txtTHRDSocket->setText(QStringLiteral("5252"));
    txtAirlinkSocket->setText(QStringLiteral("5253"));
    txtTolvaSocket->setText(QStringLiteral("5255"));
    chkCDPD->setChecked(true);
    keepAliveClicked(true);
}

QCoro::Task<> NetworkParamsDialog::save()
{
    // A second Save click while the question is still open does nothing.
    if (asking_)
        co_return;
    asking_ = true;
    QPointer<NetworkParamsDialog> self(this);
    // The dialog may be deleted or closed while the question waits for an answer.
    const bool yes = co_await prompts_.ask(SaveQuestion, QMessageBox::Critical, false);
    if (!self)
        co_return;
    asking_ = false;
    // A no, or a dialog closed while the question was open, stores nothing and leaves the
    // connections alone.
    if (!yes || !isVisible())
        co_return;
    // Connections are closed before the new ports are stored.
    if (hooks_.closeNetworkConnections)
        hooks_.closeNetworkConnections();
    // Starts from a copy of the settings in force, so values this form does not edit keep what
    // they held; the address fields are never stored.
    NetworkSettings typed = core_.settings.network;
    typed.cli1Socket = txtClientSocket1->text();
    typed.cdpd1Socket = txtCDPDSocket1->text();
    typed.fsSocket = txtFleetSync->text();
    typed.thrdSocket = txtTHRDSocket->text();
    typed.tolvaSocket = txtTolvaSocket->text();
    typed.airlinkSocket = txtAirlinkSocket->text();
    // Taken from the core state, which keepAliveClicked() has already set, not from the hidden
    // box.
    typed.cdpdSendKeepAlive = core_.sendKeepAliveChecked() ? 1 : 0;
    SaveNetworkSettings(core_.store, core_.settings, typed);
    accept();
}
