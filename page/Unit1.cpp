/*
 * Builds the ping page and carries a ping from the click to the log. The constructor makes the
 * controls and the TPing component and connects them; FormCreate loads the saved settings, and the
 * change handlers hand edits to Ping and write them back to the settings file.
 * HotSpeedButtonOKClick opens a run and starts the lookup, PingDnsLookupDone sends the echo to the
 * address found, and PingEchoReply logs the result. RunOpen and RunHost hold the run in progress,
 * so that listeners on RunEvents get one end for each start.
 */
#include "Unit1.h"

#include "ModuleState.h"
#include "widgets/ComboBox.h"
#include "core/handlers.h"
#include "widgets/taborder.h"
#include "widgets/fonts.h"
#include "files/inifile.h"
#include "widgets/singleline.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

using namespace platform;

const char TFormPinvale::DesignHost[] = "192.168.1.1";
const char TFormPinvale::SettingsFile[] = "PINGINI.ini";

namespace {

const QColor FieldBackground(237, 242, 252);

void setBackground(QWidget *w)
{
    QPalette pal = w->palette();
    // Only the Base role changes, so text and selection colours stay those of the widget's
    // palette.
    pal.setColor(QPalette::Base, FieldBackground);
    w->setPalette(pal);
}

// Runs whatever events are pending, other handlers of this page included, before it returns.
// Callers must not count on field contents being the same afterwards.
void ProcessMessages()
{
    QCoreApplication::processEvents();
}

} // namespace

TFormPinvale::TFormPinvale(QWidget *parent) : TfrmTippTemplate(parent, false)
{
    setObjectName(QStringLiteral("FormPinvale"));
    SetCaption(QStringLiteral("IP-Ping"));

    // The page's changes to the template's frame.
    setClientSize(292, 433);
    HotSpeedButtonOK->resize(80, HotSpeedButtonOK->height());
    HotSpeedButtonUndo->setGeometry(104, HotSpeedButtonUndo->y(), 80, HotSpeedButtonUndo->height());
    MemoHelpUS->resize(MemoHelpUS->width(), 65);
    MemoHelpD->resize(MemoHelpD->width(), 65);
    PanelLeftBorder->resize(PanelLeftBorder->width(), 423);
    PanelRightBorder->resize(PanelRightBorder->width(), 423);
    PanelBottomBorder->move(PanelBottomBorder->x(), 428);

    Bevel9 = new QFrame(this);
    Bevel9->setObjectName(QStringLiteral("Bevel9"));
    Bevel9->setGeometry(17, 304, 256, 57);
    Bevel9->setFrameShape(QFrame::Box);
    Bevel9->setFrameShadow(QFrame::Sunken);
    Label28 = makeLabel("Label28", QStringLiteral("Packetgröße:"), QRect(23, 310, 64, 13));
    Label29 = makeLabel("Label29", QStringLiteral("Timeout:"), QRect(23, 338, 42, 13));
    Label30 = makeLabel("Label30", QStringLiteral("TTL:"), QRect(168, 310, 21, 13));
    Edit3 = makeEdit("Edit3", QStringLiteral("64"), QRect(196, 310, 45, 19), 11);
    Edit1 = makeEdit("Edit1", QStringLiteral("56"), QRect(100, 310, 45, 19), 12);
    Edit2 = makeEdit("Edit2", QStringLiteral("4000"), QRect(100, 338, 45, 19), 13);
    // Each arrow pair is tied to its edit, so the edits have to exist first. The timeout moves in
    // steps of 100, size and TTL by 1 and 2 as their last but two arguments say.
    UpDown9 = makeUpDown("UpDown9", Edit1, QRect(145, 310, 17, 19), 1, 56, 14);
    UpDown10 = makeUpDown("UpDown10", Edit2, QRect(145, 338, 15, 19), 100, 4000, 15);
    UpDown11 = makeUpDown("UpDown11", Edit3, QRect(241, 310, 17, 19), 2, 64, 7);

    MemoPing = new QPlainTextEdit(this);
    MemoPing->setObjectName(QStringLiteral("MemoPing"));
    MemoPing->setGeometry(16, 168, 257, 129);
    MemoPing->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoPing->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoPing->setFrameShape(QFrame::Box);
    MemoPing->setTabChangesFocus(true); // Tab leaves the log rather than landing in it
    setBackground(MemoPing);
    SetTabOrder(MemoPing, 8);

    Label13 = makeLabel("Label13", QStringLiteral("Favoriten"), QRect(21, 110, 46, 13));
    auto *combo = new TComboBox(this);
    combo->SetColor(FieldBackground);
    ComboBoxPing = combo;
    ComboBoxPing->setObjectName(QStringLiteral("ComboBoxPing"));
    ComboBoxPing->setGeometry(72, 107, 193, 21);
    // The box adds nothing by itself; entries come in through AddFavourites, which keeps them
    // sorted.
    ComboBoxPing->setInsertPolicy(QComboBox::NoInsert);
    combo->SetItemHeight(13);
    SetTabOrder(ComboBoxPing, 9);
    anchors().setAnchors(ComboBoxPing, akLeft | akTop | akRight);

    Label4 = makeLabel("Label4", QStringLiteral("Host"), QRect(21, 140, 22, 13));
    EditPing = makeEdit("EditPing", QString::fromLatin1(DesignHost), QRect(72, 140, 193, 19), 10);
    anchors().setAnchors(EditPing, akLeft | akTop | akRight);
    // The filter catches Enter, which starts the ping, and key releases, which save the host.
    EditPing->installEventFilter(this);

    // A label names its field, for the screen reader as for the eye.
    Label13->setBuddy(ComboBoxPing);
    Label4->setBuddy(EditPing);
    Label28->setBuddy(Edit1);
    Label29->setBuddy(Edit2);
    Label30->setBuddy(Edit3);

    Ping = new TPing(this);
    Ping->setObjectName(QStringLiteral("Ping"));
    // Just a starting value: PingDnsLookupDone sets the looked-up address before an echo is sent.
    Ping->SetAddress(QStringLiteral("abc"));
    // Size, timeout and TTL repeat the initial texts of Edit1, Edit2 and Edit3. The change
    // handlers are not connected yet, so nothing else would bring Ping in line with the fields.
    Ping->SetSize(56);
    Ping->SetTimeout(4000);
    Ping->SetTTL(64);
    Ping->SetFlags(0);
    Ping->OnDnsLookupDone = {this, &TFormPinvale::PingDnsLookupDone};
    Ping->OnEchoRequest = {this, &TFormPinvale::PingEchoRequest};
    Ping->OnEchoReply = {this, &TFormPinvale::PingEchoReply};
    RunEvents = new PinvaleRun(this);

    // Connected after the fields got their initial texts, so building the page does not write
    // those defaults to the settings file. QComboBox::activated comes only from a user's choice,
    // so filling the list in code leaves the host field alone.
    connect(ComboBoxPing, &QComboBox::activated, this,
            [this] { Guarded([this] { ComboBoxPingChange(ComboBoxPing); }); });
    connect(EditPing, &QLineEdit::textChanged, this, [this] { Guarded([this] { EditPingChange(EditPing); }); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit1Change(Edit1); }); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit2Change(Edit2); }); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit3Change(Edit3); }); });

    // Comes after the connections, so that texts set in the fields during creation reach Ping
    // through the change handlers.
    DoCreate();
    // What ModulSaveChanges looks at, also when the creation step raised.
    RunEvents->setApplies(ModuleState.PageApplicable);
}

void TFormPinvale::Release()
{
    // A freed page sends nothing and writes nothing: its pending lookup ends now, and a
    // completion already on its way finds no one to tell.
    Ping->OnDnsLookupDone.Clear();
    Ping->OnEchoRequest.Clear();
    Ping->OnEchoReply.Clear();
    try {
        Ping->AbortLookup();
    } catch (const std::exception &) {
        // Refused: the completion is queued already, and it goes with Ping.
    }
    TfrmTippTemplate::Release();
}

TFormPinvale::~TFormPinvale()
{
    // The component reports a pending lookup as it goes; its controls may be gone by then.
    Ping->OnDnsLookupDone.Clear();
    Ping->OnEchoRequest.Clear();
    Ping->OnEchoReply.Clear();
    // Deleted here rather than left to the QObject parent, which would destroy it only after this
    // class's own part is gone. Deleting a child also takes it off the parent's list, so it is not
    // destroyed twice.
    delete Ping;
}

QLabel *TFormPinvale::makeLabel(const char *name, const QString &caption, const QRect &geometry)
{
    auto *label = new QLabel(caption, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(TahomaFont(11));
    label->setAutoFillBackground(false);
    label->setTextFormat(Qt::PlainText);
    // The floor for adjustSize: a short caption keeps the designed width and a longer one may
    // grow. It also holds when Sprache changes the caption and adjusts the size again.
    label->setMinimumWidth(geometry.width());
    label->adjustSize(); // labels size themselves to their caption
    return label;
}

QLineEdit *TFormPinvale::makeEdit(const char *name, const QString &text, const QRect &geometry, int tabOrder)
{
    auto *edit = new QLineEdit(text, this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setFrame(true);
    edit->setTextMargins(1, 0, 1, 0);
    KeepSingleLine(edit);
    setBackground(edit);
    SetTabOrder(edit, tabOrder);
    return edit;
}

platform::TUpDown *TFormPinvale::makeUpDown(const char *name, QLineEdit *edit, const QRect &geometry,
                                             int32_t step, int32_t position, int tabOrder)
{
    auto *upDown = new TUpDown(this);
    upDown->setObjectName(QString::fromLatin1(name));
    upDown->setGeometry(geometry);
    upDown->SetAssociate(edit);
    // The limits 1 to 32767 are shared by all three arrow pairs; step and starting position come
    // from the caller.
    upDown->SetMin(1);
    upDown->SetMax(32767);
    upDown->SetIncrement(step);
    upDown->SetPosition(position);
    SetTabOrder(upDown, tabOrder);
    return upDown;
}

void TFormPinvale::showEvent(QShowEvent *event)
{
    TfrmTippTemplate::showEvent(event);
    // The favourites get the focus only if no control of the page has it yet, so showing the page
    // again keeps the user's place.
    if (ComboBoxPing->isEnabled() && !focusWidget())
        ComboBoxPing->setFocus(Qt::OtherFocusReason);
}

bool TFormPinvale::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EditPing && event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        // Holding a key down produces a stream of releases marked as repeats; skipping them leaves
        // one write to the file, when the key is really let go.
        if (!key->isAutoRepeat())
            Guarded([&] { EditPingKeyUp(EditPing, uint16_t(key->key()), key->modifiers()); });
    }
    if (watched == EditPing && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        // Enter on the number pad carries KeypadModifier, which is masked out so that both keys
        // work. With Shift, Ctrl or Alt held the event goes on to the field.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            HotSpeedButtonOK->click(); // does nothing while the button is disabled
            // Reporting the event as handled keeps it from the line edit.
            return true;
        }
    }
    return TfrmTippTemplate::eventFilter(watched, event);
}

void TFormPinvale::keyPressEvent(QKeyEvent *event)
{
    // Escape from any control of the page, as in a dialog; an open list or menu takes it first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        HotSpeedButtonUndo->click();
        return;
    }
    TfrmTippTemplate::keyPressEvent(event);
}

void TFormPinvale::Sprache(int32_t L)
{
    TfrmTippTemplate::Sprache(L);
    // The captions below follow the module-wide language, not L, which goes to the template alone.
    // 1 means English; any other value gives German.
    const bool english = ModuleState.LanguageId == 1;
    Label28->setText(english ? QStringLiteral("Packetsize:") : QStringLiteral("Packetgröße:"));
    Label13->setText(english ? QStringLiteral("Favorites") : QStringLiteral("Favoriten"));
    Label28->adjustSize();
    Label13->adjustSize();
    MemoPing->setAccessibleName(english ? QStringLiteral("Log") : QStringLiteral("Protokoll"));
    ComboBoxPing->view()->setAccessibleName(Label13->text()); // the open list, which takes the focus
    // Runs after the captions are translated, because the names are built from them: "Timeout:"
    // loses its colon and becomes "Arrows for Timeout".
    for (const auto &[upDown, label] : {std::pair{UpDown9, Label28}, {UpDown10, Label29}, {UpDown11, Label30}}) {
        QString field = label->text();
        if (field.endsWith(u':'))
            field.chop(1);
        upDown->setAccessibleName((english ? QStringLiteral("Arrows for ") : QStringLiteral("Pfeile für ")) + field);
    }
    HotSpeedButtonOK->SetCaption(QStringLiteral("&Ping"));
    HotSpeedButtonUndo->SetCaption(QStringLiteral("&Cancel"));
}

void TFormPinvale::FormCreate(QObject *Sender)
{
    TfrmTippTemplate::FormCreate(Sender);
    // On a page that does not apply, the settings file is neither read nor written here and the
    // fields keep the constructor's values.
    if (!ModuleState.PageApplicable)
        return;

    QStringList favourites;
    {
        IniFile ini(QString::fromLatin1(SettingsFile));
        // Without a saved host the field becomes empty, which replaces the design host and,
        // through EditPingChange, disables the ping button.
        EditPing->setText(ini.ReadString(QStringLiteral("PING"), QStringLiteral("Value"), QString()));
        favourites = ini.ReadSection(QStringLiteral("PINGFavoriten"));
        ini.WriteString(QStringLiteral("TABSHEET"), QStringLiteral("AKTIV"), QStringLiteral("TabSheetPing"));
        ProcessMessages();
        ComboBoxPing->clear();
        QStringList hosts;
        hosts.reserve(favourites.size());
        for (const QString &key : favourites)
            hosts.append(ini.ReadString(QStringLiteral("PINGFavoriten"), key, QString()));
        AddFavourites(hosts);
        ComboBoxPing->setCurrentIndex(-1);
    }
    ProcessMessages();
    {
        IniFile ini(QString::fromLatin1(SettingsFile));
        // A text that differs from the field's present one runs its change handler, which gives
        // the number to Ping and saves it. An unchanged 56, 4000 or 64 runs nothing and needs
        // nothing, since Ping was set up with the same numbers.
        Edit1->setText(QString::number(ini.ReadInteger(QStringLiteral("PING"), QStringLiteral("SIZE"), 56)));
        Edit2->setText(QString::number(ini.ReadInteger(QStringLiteral("PING"), QStringLiteral("TIMEOUT"), 4000)));
        Edit3->setText(QString::number(ini.ReadInteger(QStringLiteral("PING"), QStringLiteral("TTL"), 64)));
    }
}

// Adds hosts to the favourites in sorted order without removing duplicates; HotSpeedButtonOKClick
// checks for an existing entry before it calls. An empty list leaves the box unchanged.
void TFormPinvale::AddFavourites(const QStringList &hosts)
{
    // Sorted as a user reads names: by the locale's collation, letter case aside;
    // equal entries keep the order in which they came, as one insertion after the
    // other at the sorted place would leave them.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Filling the box can move its current index; the blocker keeps that from being signalled as a
    // change.
    const QSignalBlocker quiet(ComboBoxPing);
    const int current = ComboBoxPing->currentIndex();
    if (ComboBoxPing->count() == 0) {
        // A whole list at once: one sort and one fill, not n insertions.
        std::vector<qsizetype> order(size_t(hosts.size()));
        // Positions are sorted instead of the strings, so that hosts and keys stay put and a
        // position fits both lists.
        for (qsizetype i = 0; i < hosts.size(); ++i)
            order[size_t(i)] = i;
        if (collator.locale().language() == QLocale::C) {
            // Qt's sort keys for the C locale are plain bytes, while compare() ignores case.
            std::stable_sort(order.begin(), order.end(),
                             [&](qsizetype a, qsizetype b) { return collator.compare(hosts[a], hosts[b]) < 0; });
        } else {
            // One key per host is computed up front, so the sort compares finished keys instead of
            // collating two strings each time.
            std::vector<QCollatorSortKey> keys;
            keys.reserve(size_t(hosts.size()));
            for (const QString &host : hosts)
                keys.push_back(collator.sortKey(host));
            std::stable_sort(order.begin(), order.end(),
                             [&keys](qsizetype a, qsizetype b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
        }
        QStringList sorted;
        sorted.reserve(hosts.size());
        for (const qsizetype i : order)
            sorted.append(hosts[i]);
        ComboBoxPing->addItems(sorted);
    } else {
        for (const QString &host : hosts) {
            // After the last entry that does not sort behind the new one.
            int low = 0;
            // Binary search for the insertion place. For "B" in a, b, b, d: mid 2 is equal, so low
            // becomes 3; mid 3 is d, which sorts behind, so high becomes 3; "B" goes in at 3,
            // after its equals.
            int high = ComboBoxPing->count();
            while (low < high) {
                const int mid = low + (high - low) / 2;
                if (collator.compare(ComboBoxPing->itemText(mid), host) > 0)
                    high = mid;
                else
                    low = mid + 1;
            }
            ComboBoxPing->insertItem(low, host);
        }
    }
    // Qt selects the first item put into an empty box, so an earlier "nothing selected" has to be
    // restored.
    if (current < 0)
        ComboBoxPing->setCurrentIndex(-1); // a drop-down list shows nothing until the user picks
}

void TFormPinvale::EditPingChange(QObject *)
{
    // A ping needs a host; each change of the text, typed or set in code, decides anew.
    HotSpeedButtonOK->setEnabled(!EditPing->text().isEmpty());
}

void TFormPinvale::EditPingKeyUp(QObject *, uint16_t, Qt::KeyboardModifiers)
{
    // Pending events run first and the text is read afterwards, so the file gets what the field
    // holds after them.
    ProcessMessages();
    IniFile ini(QString::fromLatin1(SettingsFile));
    ini.WriteString(QStringLiteral("PING"), QStringLiteral("Value"), EditPing->text());
}

void TFormPinvale::ComboBoxPingChange(QObject *)
{
    // Setting the text also updates the ping button through EditPingChange. The file's PING/Value
    // entry is not touched here; EditPingKeyUp writes that one.
    EditPing->setText(ComboBoxPing->currentText());
    ProcessMessages();
    QStringList entries;
    for (int i = 0; i < ComboBoxPing->count(); ++i)
        entries << ComboBoxPing->itemText(i);
    // One replacement of the file: a killed writer or a second process never leaves half a list.
    IniFile(QString::fromLatin1(SettingsFile)).RewriteSection(QStringLiteral("PINGFavoriten"), entries);
}

// The common path of the three number fields. A text that is no valid number, such as "12x", gives
// Ping the fallback, while the file still receives the text as it stands in the field.
void TFormPinvale::NumberFieldChange(QLineEdit *field, void (TPing::*setter)(int32_t), int32_t fallback,
                                     const char *key)
{
    if (field->text().isEmpty())
        field->setText(QStringLiteral("1")); // runs this handler again, to its end, for "1"
    (Ping->*setter)(parseDecimalInt32(field->text()).value_or(fallback));
    // The text is read again after the events, so a change made meanwhile is what gets saved.
    ProcessMessages();
    IniFile ini(QString::fromLatin1(SettingsFile));
    ini.WriteString(QStringLiteral("PING"), QString::fromLatin1(key), field->text());
}

void TFormPinvale::Edit1Change(QObject *)
{
    NumberFieldChange(Edit1, &TPing::SetSize, 56, "SIZE");
}

void TFormPinvale::Edit2Change(QObject *)
{
    NumberFieldChange(Edit2, &TPing::SetTimeout, 4000, "TIMEOUT");
}

void TFormPinvale::Edit3Change(QObject *)
{
    NumberFieldChange(Edit3, &TPing::SetTTL, 64, "TTL");
}

void TFormPinvale::AppendLine(const QString &line)
{
    MemoPing->appendPlainText(line);
}

// An error out of step ends the run as failed and goes on to whoever reports it.
template <class Step>
void TFormPinvale::EndRunIfRaised(Step step)
{
    // If the step has already ended the run before it raised, EndRun finds none open and reports
    // nothing more. The bare throw passes on the original exception with its type.
    try {
        step();
    } catch (const std::exception &e) {
        PinvaleRunOutcome outcome;
        outcome.text = QString::fromUtf8(e.what());
        EndRun(outcome);
        throw;
    } catch (...) {
        // Nothing is known about such an exception, so the outcome keeps its default values.
        EndRun({});
        throw;
    }
}

void TFormPinvale::HotSpeedButtonUndoClick(QObject *Sender)
{
    // The pending lookup is stopped before the template handles the click.
    Ping->AbortLookup();
    TfrmTippTemplate::HotSpeedButtonUndoClick(Sender);
}

void TFormPinvale::HotSpeedButtonOKClick(QObject *Sender)
{
    const QString host = EditPing->text();
    bool known = false;
    // Compared exactly, letter case included: "Server" and "server" become two entries, although
    // the sorting treats them as equal.
    for (int i = 0; i < ComboBoxPing->count(); ++i)
        known = known || ComboBoxPing->itemText(i) == host;
    // Only the list on screen grows here; ComboBoxPingChange writes the favourites to the file
    // when the user next picks one.
    if (!known)
        AddFavourites({host});
    MemoPing->clear();
    AppendLine(QStringLiteral("Resolving host '") + host + u'\'');
    HotSpeedButtonOK->setEnabled(false);
    // The run is opened before the lookup starts, so that an error raised by StartLookup has a run
    // to end.
    StartRun(host);
    EndRunIfRaised([&] { Ping->StartLookup(host); });
    TfrmTippTemplate::HotSpeedButtonOKClick(Sender);
    // The button is usable again while the run may still be open; a further click then makes
    // StartRun close the older run as cancelled.
    HotSpeedButtonOK->setEnabled(true);
}

void TFormPinvale::PingDnsLookupDone(QObject *, uint16_t Error)
{
    HotSpeedButtonOK->setEnabled(true);
    // Zero means success here, unlike in PingEchoReply, where zero is the failure. A failed lookup
    // ends the run without an echo.
    if (Error != 0) {
        AppendLine(QStringLiteral("Unknown Host '") + EditPing->text() + u'\'');
        PinvaleRunOutcome outcome;
        outcome.result = PINVALE_RUN_UNRESOLVED;
        outcome.status = Error;
        EndRun(outcome);
        return;
    }
    AppendLine(QStringLiteral("Host '") + EditPing->text() + QStringLiteral("' is ") + Ping->LookupResult());
    Ping->SetAddress(Ping->LookupResult());
    // When the reply event arrives during SendEcho, PingEchoReply ends the run and the EndEcho
    // call below finds none open. That call counts only if no such event came.
    EndRunIfRaised([this] { (void)Ping->SendEcho(); });
    // The echo client refused the target before sending: no reply event came.
    EndEcho(PINVALE_RUN_NOT_SENT);
}

void TFormPinvale::PingEchoRequest(QObject *, TICMP *)
{
    AppendLine(QStringLiteral("Sending ") + QString::number(Ping->Size()) + QStringLiteral(" bytes to ") +
               Ping->ResolvedName() + QStringLiteral(" (") + Ping->ResolvedAddress() + u')');
}

void TFormPinvale::PingEchoReply(QObject *, TICMP *, int32_t Error)
{
    // Any value but zero means that a reply arrived; zero means that the echo failed and ErrorText
    // says why.
    if (Error != 0) {
        const ICMP_ECHO_REPLY reply = Ping->LastReply();
        AppendLine(QStringLiteral("Received ") + QString::number(reply.DataSize) + QStringLiteral(" bytes from ") +
                   Ping->ResolvedAddress() + QStringLiteral(" in ") + QString::number(reply.RoundTripTime) +
                   QStringLiteral(" msecs"));
    } else {
        AppendLine(QStringLiteral("Cannot ping host (") + Ping->ResolvedAddress() + QStringLiteral(") : ") +
                   Ping->ErrorText());
    }
    // Three results: a reply came, the request went out unanswered, or it never left.
    EndEcho(Error != 0 ? PINVALE_RUN_REPLIED : Ping->RequestLeft() ? PINVALE_RUN_NO_REPLY : PINVALE_RUN_NOT_SENT);
}

void TFormPinvale::StartRun(const QString &host)
{
    if (RunOpen) {
        // The lookup it waited for has just been dropped without a line.
        PinvaleRunOutcome outcome;
        outcome.result = PINVALE_RUN_UNRESOLVED;
        outcome.status = PINVALE_LOOKUP_CANCELLED;
        EndRun(outcome);
    }
    // Set before the signal, so that a listener reacting to the start already finds the run open.
    RunOpen = true;
    // Kept apart from EditPing, whose text the user can change while the lookup is pending; EndRun
    // reports the host the run began with.
    RunHost = host;
    emit RunEvents->started({host, Ping->Size(), Ping->Timeout(), Ping->TTL()});
}

void TFormPinvale::EndRun(PinvaleRunOutcome outcome)
{
    // Lets several paths try to end the same run: the first reports it and later calls do nothing.
    if (!RunOpen)
        return;
    // Cleared before the signal, so that a listener that causes another EndRun cannot have the
    // same run reported twice.
    RunOpen = false;
    outcome.host = RunHost;
    emit RunEvents->ended(outcome);
}

void TFormPinvale::EndEcho(PinvaleRunResult result)
{
    PinvaleRunOutcome outcome;
    outcome.result = result;
    // Number and text are taken from Ping for every result, replies included.
    outcome.status = Ping->ErrorNumber();
    outcome.text = Ping->ErrorText();
    const bool replied = result == PINVALE_RUN_REPLIED;
    // Refused before sending, the echo client's address may be the last target's.
    outcome.address = result == PINVALE_RUN_NOT_SENT && Ping->TargetFamily() == 0 ? Ping->LookupResult()
                                                                                   : Ping->ResolvedAddress();
    outcome.family = Ping->TargetFamily();
    // A send time of zero stands for no send at all, so sentAtUs then keeps its default.
    if (const auto sent = Ping->SentAt(); sent.time_since_epoch().count() != 0)
        outcome.sentAtUs = std::chrono::duration_cast<std::chrono::microseconds>(sent.time_since_epoch()).count();
    // Round trip, TTL and byte count are filled in only from a real reply; otherwise they keep
    // their defaults, and LastReply is not consulted.
    if (replied) {
        const ICMP_ECHO_REPLY reply = Ping->LastReply();
        outcome.roundTripUs = Ping->RoundTripMicroseconds();
        outcome.ttl = reply.Options.Ttl;
        outcome.bytes = reply.DataSize;
    }
    EndRun(outcome);
}
