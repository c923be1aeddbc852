/*
 * Builds and runs the window frame that pages derive from: buttons, title, two help boxes in one
 * place, border strips and a menu. The constructor lays it out in fixed coordinates; DoCreate then
 * records that layout and runs FormCreate, which may scale it and disables what does not apply to
 * the system. From then on the host steers the page through messages that event() turns into
 * moves, sizes, showing or Release. ModuleState carries the message id, language, system mask and
 * button presses between the handlers. On Wayland the page may hide and show itself again, and
 * remapping_ keeps that from counting as a new show.
 */
#include "MainTippU.h"

#include "Brannoc.h"
#include "ModuleState.h"
#include "widgets/application.h"
#include "widgets/dialogs.h"
#include "core/handlers.h"
#include "widgets/scaling.h"
#include "widgets/taborder.h"
#include "widgets/fonts.h"
#include "core/exceptions.h"
#include "system/messages.h"
#include "files/registry.h"
#include "widgets/screen.h"
#include "system/shell.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>

using namespace platform;

namespace {

const QColor BorderColour(140, 170, 230);
const QColor HelpBackground(237, 242, 252);
const QColor TitleColour(1, 72, 178);

constexpr Qt::WindowStates Filling = Qt::WindowMaximized | Qt::WindowFullScreen;

// A prefix test, because Qt has several Wayland platform names, such as "wayland-egl".
bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(u"wayland");
}

// Library start: the host and every page share the message registered under this name.
const bool HostMessageRegistered = [] {
    // The id is cut to 16 bits before it is stored. event() checks incoming messages against this
    // value and the click handlers broadcast with it, so both ends must use the stored one.
    ModuleState.HostMessageId = uint16_t(RegisterWindowMessage(QStringLiteral(PINVALE_MESSAGE_NAME)));
    return true;
}();

// Turns a missing text into an empty string, so a caller can pass the result on unchecked. This
// class asks for kind 2 for MemoHelpD, 4 for MemoHelpUS and 5 for the registry key.
QString helpText(int32_t helpId, int32_t kind)
{
    const char *text = GetHelpText(helpId, kind);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

TfrmTippTemplate::TfrmTippTemplate(QWidget *parent, bool runCreate)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    (void)HostMessageRegistered;
    setObjectName(QStringLiteral("frmTippTemplate"));
    setWindowTitle(QStringLiteral("frmTippTemplate"));
    setWindowIcon(ApplicationIcon()); // the menu entry's, whichever host shows the page
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFont(PageFont());
    move(301, 1);
    // Has to precede DoCreate, which records this size as the one the anchors measure from.
    setClientSize(292, 426);

    // In layout order: buttons, title, help boxes, border strips, menu.
    HotSpeedButtonOK = makeButton("HotSpeedButtonOK", 16, 0, akLeft | akBottom);
    HotSpeedButtonUndo = makeButton("HotSpeedButtonUndo", 56, 2, akLeft | akBottom);
    HotSpeedButtonInfo = makeButton("HotSpeedButtonInfo", 200, 4, akRight | akBottom);
    HotSpeedButtonRegistry = makeButton("HotSpeedButtonRegistry", 240, 6, akRight | akBottom);

    StaticTextTitle = new QLabel(QStringLiteral("StaticTextTitle"), this);
    StaticTextTitle->setObjectName(QStringLiteral("StaticTextTitle"));
    StaticTextTitle->setGeometry(16, 8, 257, 33);
    StaticTextTitle->setFont(TahomaFont(12, true));
    StaticTextTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticTextTitle->setTextFormat(Qt::PlainText);
    QPalette titlePal = StaticTextTitle->palette();
    titlePal.setColor(QPalette::WindowText, TitleColour);
    StaticTextTitle->setPalette(titlePal);
    SetTabOrder(StaticTextTitle, 5);
    anchors_.setAnchors(StaticTextTitle, akLeft | akTop | akRight);
    StaticTextTitle->installEventFilter(this); // dragged, it moves a page that has its own title bar
    TitleButtonMinimise = makeTitleButton("TitleButtonMinimise", 249, QStyle::SP_TitleBarMinButton);
    TitleButtonClose = makeTitleButton("TitleButtonClose", 267, QStyle::SP_TitleBarCloseButton);
    connect(TitleButtonMinimise, &QToolButton::clicked, this, [this] { showMinimized(); });
    connect(TitleButtonClose, &QToolButton::clicked, this, [this] { Guarded([this] { close(); }); });

    MemoHelpUS = makeHelpMemo("MemoHelpUS", 6);
    // Both help boxes cover the same rectangle, so only one may be visible. Until Sprache is
    // called it is MemoHelpD.
    MemoHelpUS->hide();
    MemoHelpD = makeHelpMemo("MemoHelpD", 4);

    // The strips meet without overlapping: the side strips start below the top one at 5 and are
    // 416 high, ending at 421 where the bottom one begins; 421 + 5 is the page height of 426.
    PanelLeftBorder = makeBorder("PanelLeftBorder", QRect(0, 5, 5, 416), 1, akLeft | akTop | akBottom);
    PanelTopBorder = makeBorder("PanelTopBorder", QRect(0, 0, 292, 5), 2, akLeft | akTop | akRight);
    PanelBottomBorder = makeBorder("PanelBottomBorder", QRect(0, 421, 292, 5), 3, akLeft | akBottom | akRight);
    PanelRightBorder = makeBorder("PanelRightBorder", QRect(287, 5, 5, 416), 0, akRight | akTop | akBottom);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Fensterwechseln1 = new QAction(QStringLiteral("Fenster wechseln"), this);
    Fensterwechseln1->setObjectName(QStringLiteral("Fensterwechseln1"));
    Fensterwechseln1->setShortcut(QKeySequence(Qt::Key_F12));
    Fensterwechseln1->setShortcutContext(Qt::WindowShortcut);
    PopupMenu1->addAction(Fensterwechseln1);
    addAction(Fensterwechseln1); // so that F12 works without the menu open
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(mapToGlobal(pos)); });
    connect(Fensterwechseln1, &QAction::triggered, this,
            [this] { Guarded([this] { Fensterwechseln1Click(Fensterwechseln1); }); });

    // The handlers are virtual, so a click reaches a page's override. Guarded stands between them
    // and Qt, whose event loop is not made for exceptions thrown out of a slot.
    connect(HotSpeedButtonOK, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonOKClick(HotSpeedButtonOK); }); });
    connect(HotSpeedButtonUndo, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonUndoClick(HotSpeedButtonUndo); }); });
    connect(HotSpeedButtonInfo, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonInfoClick(HotSpeedButtonInfo); }); });
    connect(HotSpeedButtonRegistry, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonRegistryClick(HotSpeedButtonRegistry); }); });

    // During this constructor a virtual call reaches only this class's FormCreate. A derived page
    // must therefore pass false and call DoCreate itself, or its own override would be skipped.
    if (runCreate)
        DoCreate();
}

TfrmTippTemplate::~TfrmTippTemplate() = default;

// Takes the even image number of a pair and adds one for the mouse-over version: image 4 loads 4
// and 5. The button's top is fixed at 381, and the anchors move it when the page height changes.
platform::THotSpeedButton *TfrmTippTemplate::makeButton(const char *name, int left, int image, int anchorSet)
{
    auto *button = new THotSpeedButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->move(left, 381);
    button->SetImages(ImageList1.Image(image), ImageList1.Image(image + 1));
    anchors_.setAnchors(button, anchorSet);
    return button;
}

QToolButton *TfrmTippTemplate::makeTitleButton(const char *name, int left, QStyle::StandardPixmap icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 8, 16, 16);
    button->setIcon(style()->standardIcon(icon, nullptr, button));
    button->setIconSize(QSize(12, 12));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // as a title bar's: the click leaves focus where it is
    // Stays hidden until takeOverTitleBar finds that the page must replace Qt's own decoration.
    button->hide();
    anchors_.setAnchors(button, akRight | akTop);
    return button;
}

// Creates a read-only box that takes no focus, so tabbing passes it by; the scroll bar that is
// always on lets the mouse reach long texts.
QPlainTextEdit *TfrmTippTemplate::makeHelpMemo(const char *name, int tabOrder)
{
    auto *memo = new QPlainTextEdit(this);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setGeometry(16, 32, 259, 105);
    memo->setReadOnly(true);
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setFrameShape(QFrame::Box);
    memo->setLineWidth(1);
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, HelpBackground);
    pal.setColor(QPalette::Text, Qt::black);
    memo->setPalette(pal);
    SetTabOrder(memo, tabOrder);
    anchors_.setAnchors(memo, akLeft | akTop | akRight);
    return memo;
}

QFrame *TfrmTippTemplate::makeBorder(const char *name, const QRect &geometry, int tabOrder, int anchorSet)
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setFrameShape(QFrame::NoFrame);
    // Without this the strip would not paint its own background, and the colour set below would
    // not show.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, BorderColour);
    panel->setPalette(pal);
    SetTabOrder(panel, tabOrder);
    anchors_.setAnchors(panel, anchorSet);
    return panel;
}

void TfrmTippTemplate::setClientSize(int width, int height)
{
    // A single fixed border: the user cannot resize the page, the host can.
    setFixedSize(std::clamp(width, 0, PINVALE_EXTENT_MAX), std::clamp(height, 0, PINVALE_EXTENT_MAX));
}

// Converts a host size to page pixels, rounded to nearest. With scaleM_ 96 and scaleD_ 144, a
// width of 292 gives (28032 + 72) / 144 = 195. The 64-bit value keeps the product from
// overflowing, and scaleD_ is never 0 because FormCreate stores only a positive density.
int TfrmTippTemplate::hostExtent(int value) const
{
    const int64_t v = std::clamp(value, 0, PINVALE_EXTENT_MAX);
    return int((v * scaleM_ + scaleD_ / 2) / scaleD_);
}

void TfrmTippTemplate::SetLeft(int left)
{
    move(std::clamp(left, PINVALE_COORD_MIN, PINVALE_COORD_MAX), y());
}

void TfrmTippTemplate::SetTop(int top)
{
    move(x(), std::clamp(top, PINVALE_COORD_MIN, PINVALE_COORD_MAX));
}

void TfrmTippTemplate::SetWidth(int width)
{
    // Only the new width is in host units. height() is already in page pixels, and sending it
    // through hostExtent as well would scale it again on every call.
    setClientSize(hostExtent(width), height());
}

void TfrmTippTemplate::SetHeight(int height)
{
    setClientSize(width(), hostExtent(height));
}

void TfrmTippTemplate::captureLayout()
{
    anchors_.capture(size());
}

void TfrmTippTemplate::resizeEvent(QResizeEvent *event)
{
    // While ScaleBy runs, the controls are being scaled directly; applying the anchors as well
    // would place them from the old layout. FormCreate captures the new one afterwards.
    QWidget::resizeEvent(event);
    if (!scaling_)
        anchors_.apply(event->size());
}

// Clearing the state raises another WindowStateChange, which ends here because the Filling bits
// are gone. A minimised bit is left alone.
void TfrmTippTemplate::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimise only: a window manager that maximises the fixed page anyway gets the
    // state undone, and the page keeps its size.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Filling))
        setWindowState(windowState() & ~Filling);
}

void TfrmTippTemplate::watchWaylandWindow()
{
    QWindow *window = windowHandle();
    // Runs on each show, since the native window may not exist earlier. The comparison stops a
    // second connection to the same window, while a newly created one is hooked afresh.
    if (!window || window == watchedWindow_ || !OnWayland())
        return;
    watchedWindow_ = window;
    window->installEventFilter(this);
    connect(window, &QWindow::windowStateChanged, this, &TfrmTippTemplate::refuseFilling);
}

// Serves two objects: the native window, to learn whose decoration it got, and the title label, to
// drag the page. The takeover is queued because it hides and reshows the very window whose event
// is being delivered.
bool TfrmTippTemplate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::Expose && !ownTitleBar_) {
        // Exposed, the window has been configured and its decoration settled: the
        // compositor's (no frame margins) or Qt's own, which has a maximise button.
        if (!watchedWindow_->frameMargins().isNull())
            QMetaObject::invokeMethod(this, &TfrmTippTemplate::takeOverTitleBar, Qt::QueuedConnection);
    } else if (watched == StaticTextTitle && ownTitleBar_ && event->type() == QEvent::MouseButtonPress &&
               static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && windowHandle()) {
        // A Wayland client cannot place its own window, so the compositor is asked to carry out
        // the drag. The press is consumed here and never reaches the label.
        windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Several expose events can each queue a call before the first one runs; ownTitleBar_ turns the
// later ones into no-ops.
void TfrmTippTemplate::takeOverTitleBar()
{
    QWindow *window = windowHandle();
    // A page released or hidden since it was exposed stays as it is.
    if (ownTitleBar_ || released_ || !isVisible() || !window || window->frameMargins().isNull())
        return;
    // Qt's Wayland decoration offers maximise whatever the flags say; a frameless
    // window gets none, and the page's title area takes the title bar's part.
    ownTitleBar_ = true;
    TitleButtonMinimise->show();
    TitleButtonClose->show();
    // Hidden meanwhile: a decoration taken off a mapped window leaves the buffer
    // drawn for it, where weston shows the page's filled panels black.
    remapping_ = true;
    hide();
    // This changes only the flags the widget remembers, without telling the window system; the
    // next line hands them to the existing native window.
    overrideWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    window->setFlags(windowFlags());
    // Still under remapping_, so showEvent skips FormShow and refuseFilling ignores state changes
    // caused by the remapping.
    show();
    remapping_ = false;
}

void TfrmTippTemplate::refuseFilling(Qt::WindowState state)
{
    if (!(state & Filling) || remapping_)
        return;
    // Qt has sent the request, and withdraws none the compositor has not confirmed;
    // a compositor confirms a maximise with a size that the fixed page cannot take,
    // and ends the client. A page mapped afresh, in its normal state, leaves the
    // compositor nothing to confirm.
    setWindowState(windowState() & ~Filling);
    // The widget and its native window each keep a state, so both are cleared before the page is
    // mapped again. A hidden page needs no remapping: its next show starts from the normal state.
    windowHandle()->setWindowStates(windowHandle()->windowStates() & ~Filling);
    if (isVisible()) {
        remapping_ = true;
        hide();
        show();
        remapping_ = false;
    }
}

// The layout is captured first because FormCreate may scale it, and a resize during creation
// already needs the anchors. Only FormCreate is guarded, so an error there leaves layout and tab
// order in place.
void TfrmTippTemplate::DoCreate()
{
    captureLayout();
    ApplyTabOrder(this);
    Guarded([this] { FormCreate(this); });
}

void TfrmTippTemplate::FormCreate(QObject *)
{
    // The check stays on unless the registry holds BSControl and says otherwise; a missing key or
    // value changes nothing.
    OsCheck = true;
    {
        Registry registry;
        if (registry.OpenKey(QStringLiteral("SOFTWARE\\Morvane\\Lintaro"), true)) {
            if (registry.ValueExists(QStringLiteral("BSControl")))
                OsCheck = registry.ReadBool(QStringLiteral("BSControl"));
            registry.CloseKey();
        }
    }

    if (ScreenLogPixelsX() != 96) {
        dialogs().showMessage(this, QStringLiteral("Big"));
        const int dpi = ScreenLogPixelsX();
        // A density of 0 also gets past the test above, but then the layout and the 1/1 factor
        // stay as they are, and nothing is divided by zero.
        if (dpi > 0) {
            // The anchors keep the scaled layout, and the host's sizes scale alike.
            scaling_ = true;
            ScaleBy(this, 96, dpi);
            scaling_ = false;
            scaleM_ = 96;
            scaleD_ = dpi;
            captureLayout();
        }
        update();
    }

    const int32_t osType = ModuleState.OsType;
    // System number n becomes bit n - 1: 11 gives 1 << 10 = 1024. A number outside 1 to 18 gives
    // 0, which matches no mask, so such a page applies only if OsCheck is off.
    ModuleState.OsBit = osType >= 1 && osType <= 18 ? 1u << (osType - 1) : 0u;

    if (ModuleState.ValidOsMask & ModuleState.OsBit) {
        ModuleState.PageApplicable = true;
    } else if (OsCheck) {
        DisablePageControls();
        ModuleState.PageApplicable = false;
    } else {
        ModuleState.PageApplicable = true;
    }

    HotSpeedButtonOK->Tag = 0;
    StaticTextTitle->setText(Caption());
}

// Disables every direct child, which takes nested controls along, then enables again what only
// informs or closes. OK, Undo and a page's own controls stay disabled. It sees only controls that
// exist already, one more reason to call DoCreate last.
void TfrmTippTemplate::DisablePageControls()
{
    for (QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!control->isWindow()) // menus are no controls: F12 and the window switch stay
            control->setEnabled(false);
    }
    for (QWidget *control : std::initializer_list<QWidget *>{StaticTextTitle, MemoHelpD, MemoHelpUS,
                                                            HotSpeedButtonInfo, HotSpeedButtonRegistry,
                                                            TitleButtonMinimise, TitleButtonClose})
        control->setEnabled(true);
}

void TfrmTippTemplate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWaylandWindow();
    // Spontaneous shows come from the window system, for example on restoring a minimised page;
    // they and a remapping must not run FormShow again.
    if (!event->spontaneous() && !remapping_)
        Guarded([this] { FormShow(this); });
}

void TfrmTippTemplate::FormShow(QObject *)
{
    // The caption may have changed since FormCreate copied it. Both help boxes are filled here, so
    // Sprache can switch language by visibility alone.
    StaticTextTitle->setText(Caption());
    MemoHelpD->setPlainText(helpText(HelpId, 2));
    MemoHelpUS->setPlainText(helpText(HelpId, 4));
}

// 1 selects English, any other value German. The value is also stored for HotSpeedButtonInfoClick,
// which picks its heading by it.
void TfrmTippTemplate::Sprache(int32_t L)
{
    ModuleState.LanguageId = L;
    const bool english = L == 1;
    HotSpeedButtonUndo->SetHint(english ? QStringLiteral("Restore defaults")
                                        : QStringLiteral("Setzt alles wieder auf die Standartwerte"));
    HotSpeedButtonOK->SetHint(english ? QStringLiteral("Changes will be saved immediately")
                                      : QStringLiteral("Änderungen werden gespeichert"));
    HotSpeedButtonRegistry->SetHint(english ? QStringLiteral("Registry Lookup")
                                            : QStringLiteral("Wert in der Registry nachschlagen"));
    HotSpeedButtonInfo->SetHint(english ? QStringLiteral("Valid to ...") : QStringLiteral("Gültig für ... "));
    Fensterwechseln1->setText(english ? QStringLiteral("Change Window") : QStringLiteral("Fenster wechseln"));
    // What a screen reader says for the pictures without a caption and the help box;
    // the hints above are their descriptions.
    HotSpeedButtonInfo->setAccessibleName(QStringLiteral("Info"));
    HotSpeedButtonRegistry->setAccessibleName(english ? QStringLiteral("Registry lookup")
                                                      : QStringLiteral("In der Registry nachschlagen"));
    for (QPlainTextEdit *help : {MemoHelpD, MemoHelpUS})
        help->setAccessibleName(english ? QStringLiteral("Help") : QStringLiteral("Hilfe"));
    TitleButtonMinimise->setAccessibleName(english ? QStringLiteral("Minimize") : QStringLiteral("Minimieren"));
    TitleButtonClose->setAccessibleName(english ? QStringLiteral("Close") : QStringLiteral("Schließen"));
    MemoHelpD->setVisible(!english);
    MemoHelpUS->setVisible(english);
}

// WndProc
bool TfrmTippTemplate::event(QEvent *e)
{
    const bool handled = QWidget::event(e);
    // Only a message the page can verify is read; any other event of the type is not ours.
    const PinvaleMessage *msg = PinvaleMessage::from(e, ModuleState.HostMessageId);
    if (!msg || released_)
        return handled;
    const int32_t command = msg->wParam();
    const int32_t argument = msg->lParam();
    // A negative command or argument is consumed without effect; unknown commands end the same way
    // in the default branch.
    if (command < 0 || argument < 0)
        return true;
    Guarded([&] {
        switch (command) {
        // Release follows even when close() throws or a close event is refused, so the host's
        // close command always ends the page.
        case PINVALE_CMD_CLOSE: {
            try {
                close();
            } catch (...) {
                dialogs().showMessage(this, QStringLiteral("e"));
            }
            Release();
            break;
        }
        case PINVALE_CMD_LEFT:
            // An argument of 0 becomes 1 here and for the top edge; SetLeft and SetTop themselves
            // accept 0.
            SetLeft(argument == 0 ? 1 : argument);
            break;
        case PINVALE_CMD_TOP:
            SetTop(argument == 0 ? 1 : argument);
            break;
        case PINVALE_CMD_WIDTH:
            SetWidth(argument);
            break;
        case PINVALE_CMD_HEIGHT:
            SetHeight(argument);
            break;
        case PINVALE_CMD_SHOW:
            show();
            raise();
            activateWindow();
            break;
        default:
            break;
        }
    });
    return true;
}

void TfrmTippTemplate::Release()
{
    // Set before hide(), so that a message or queued takeover arriving from now on finds the page
    // ended. PageInstance is cleared only if it still points here, which leaves another page's
    // entry intact.
    released_ = true;
    if (ModuleState.PageInstance == this)
        ModuleState.PageInstance = nullptr;
    setProperty(PINVALE_PAGE_PROPERTY, QVariant());
    hide();
    // The page may be the sender of the running handler, so it cannot be deleted here. The
    // QPointer covers the case that something else, such as its parent, destroys it first.
    AfterHandlers([self = QPointer<QWidget>(this)] {
        if (self)
            self->deleteLater();
    });
}

void TfrmTippTemplate::Fensterwechseln1Click(QObject *)
{
    BroadcastMessage(ModuleState.HostMessageId, PINVALE_CMD_SHOW, 0);
}

// Only records the press; HotSpeedButtonOKClick reads the flag to tell the host whether an undo
// came before.
void TfrmTippTemplate::HotSpeedButtonUndoClick(QObject *)
{
    ModuleState.UndoPressed = true;
}

void TfrmTippTemplate::HotSpeedButtonOKClick(QObject *)
{
    ModuleState.OkPressed = true;
    BroadcastMessage(ModuleState.HostMessageId, PINVALE_CMD_APPLIED,
                     ModuleState.UndoPressed ? PINVALE_APPLIED_AFTER_UNDO : PINVALE_APPLIED);
}

void TfrmTippTemplate::HotSpeedButtonInfoClick(QObject *)
{
    // The position is the bit number in ValidOsMask, one less than the system number in OsType, so
    // entries must not be reordered. A mask of 0x600 has bits 9 and 10 set and lists Windows NT
    // and Windows 2000.
    static const char *const VersionNames[13] = {
        "Windows 98 Standard Edition",
        "Windows 98 Standard Edition A",
        "Windows 98 Second Edition",
        "Windows 95",
        "Windows 95 A",
        "Windows 95 B",
        "Windows 95 B OEM Service Release 2",
        "Windows 95 B OEM Service Release 2.1",
        "Windows 95 C OEM Service Release 2.5 C",
        "Windows NT",
        "Windows 2000",
        "Windows 98 ME",
        "Windows XP",
    };
    QString text = ModuleState.LanguageId == 1 ? QStringLiteral("Valid for:") : QStringLiteral("Gültig für:");
    text += QStringLiteral("\r\n\r\n");
    for (int bit = 0; bit <= 12; ++bit) {
        if (ModuleState.ValidOsMask & (1u << bit))
            text += QString::fromLatin1(VersionNames[bit]) + QStringLiteral("\r\n");
    }
    dialogs().showMessage(this, text);
}

void TfrmTippTemplate::HotSpeedButtonRegistryClick(QObject *)
{
    {
        Registry registry;
        // Regedit opens at the key named in LastKey, so the value must be written before it
        // starts. If the key cannot be opened, the exception goes to the Guarded call around the
        // click and Regedit is not launched.
        if (!registry.OpenKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"), true))
            throw ERegistryException("Failed to set data for 'LastKey'");
        registry.WriteString(QStringLiteral("LastKey"), helpText(HelpId, 5));
        registry.CloseKey();
    }
    (void)shellService().ShellExecute(this, QString(), QStringLiteral("regedit.exe"), QString(), QString(), SW_SHOW);
}
