#include "template/MainTippU.h"

#include "helptext/Brannoc.h"
#include "module/ModuleState.h"
#include "platform/dialogs.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/screen.h"
#include "platform/shell.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>

using namespace platform;

namespace {

const QColor BorderColour(140, 170, 230);
const QColor HelpBackground(237, 242, 252);
const QColor TitleColour(1, 72, 178);

// Library start: the host and every page share the message registered under this name.
const bool HostMessageRegistered = [] {
    ModuleState.HostMessageId = uint16_t(RegisterWindowMessage(QStringLiteral("Morvane")));
    return true;
}();

QString helpText(int32_t helpId, int32_t kind)
{
    const char *text = GetHelpText(helpId, kind);
    return text ? QString::fromUtf8(text) : QString();
}

QIcon windowIcon()
{
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(22, 86, 196));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(Qt::white, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(8, 8, 16, 16), 30 * 16, 120 * 16);
    p.drawArc(QRectF(12, 12, 8, 8), 30 * 16, 120 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 21), 2, 2);
    return QIcon(icon);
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
    setWindowIcon(windowIcon());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFont(TahomaFont(11));
    move(301, 1);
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

    MemoHelpUS = makeHelpMemo("MemoHelpUS", 6);
    MemoHelpUS->hide();
    MemoHelpD = makeHelpMemo("MemoHelpD", 4);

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

    connect(HotSpeedButtonOK, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonOKClick(HotSpeedButtonOK); }); });
    connect(HotSpeedButtonUndo, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonUndoClick(HotSpeedButtonUndo); }); });
    connect(HotSpeedButtonInfo, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonInfoClick(HotSpeedButtonInfo); }); });
    connect(HotSpeedButtonRegistry, &QToolButton::clicked, this,
            [this] { Guarded([this] { HotSpeedButtonRegistryClick(HotSpeedButtonRegistry); }); });

    if (runCreate)
        DoCreate();
}

TfrmTippTemplate::~TfrmTippTemplate() = default;

platform::THotSpeedButton *TfrmTippTemplate::makeButton(const char *name, int left, int image, int anchorSet)
{
    auto *button = new THotSpeedButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->move(left, 381);
    button->SetImages(ImageList1.Image(image), ImageList1.Image(image + 1));
    anchors_.setAnchors(button, anchorSet);
    return button;
}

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
    setFixedSize(std::max(0, width), std::max(0, height));
}

void TfrmTippTemplate::captureLayout()
{
    anchors_.capture(size());
}

void TfrmTippTemplate::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    anchors_.apply(event->size());
}

void TfrmTippTemplate::DoCreate()
{
    captureLayout();
    ApplyTabOrder(this);
    Guarded([this] { FormCreate(this); });
}

void TfrmTippTemplate::FormCreate(QObject *)
{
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
        if (dpi > 0) {
            ScaleBy(this, 96, dpi);
            captureLayout();
        }
        update();
    }

    const int32_t osType = ModuleState.OsType;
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

void TfrmTippTemplate::DisablePageControls()
{
    for (QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        control->setEnabled(false);
    for (QWidget *control : std::initializer_list<QWidget *>{StaticTextTitle, MemoHelpD, MemoHelpUS,
                                                            HotSpeedButtonInfo, HotSpeedButtonRegistry})
        control->setEnabled(true);
}

void TfrmTippTemplate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        Guarded([this] { FormShow(this); });
}

void TfrmTippTemplate::FormShow(QObject *)
{
    StaticTextTitle->setText(Caption());
    MemoHelpD->setPlainText(helpText(HelpId, 2));
    MemoHelpUS->setPlainText(helpText(HelpId, 4));
}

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
    MemoHelpD->setVisible(!english);
    MemoHelpUS->setVisible(english);
}

bool TfrmTippTemplate::event(QEvent *e)
{
    const bool handled = QWidget::event(e);
    if (ModuleState.HostMessageId == 0 || e->type() != QEvent::Type(ModuleState.HostMessageId))
        return handled;
    const auto *msg = static_cast<const WindowMessage *>(e);
    const int32_t command = msg->wParam();
    const int32_t argument = msg->lParam();
    if (command < 0 || argument < 0)
        return true;
    Guarded([&] {
        switch (command) {
        case cmdClose: {
            try {
                close();
            } catch (...) {
                dialogs().showMessage(this, QStringLiteral("e"));
            }
            // Destroyed once this message is done; the exports lose the page now.
            if (ModuleState.PageInstance == this)
                ModuleState.PageInstance = nullptr;
            deleteLater();
            break;
        }
        case cmdLeft:
            SetLeft(argument == 0 ? 1 : argument);
            break;
        case cmdTop:
            SetTop(argument == 0 ? 1 : argument);
            break;
        case cmdWidth:
            SetWidth(argument);
            break;
        case cmdHeight:
            SetHeight(argument);
            break;
        case cmdShow:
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

void TfrmTippTemplate::Fensterwechseln1Click(QObject *)
{
    BroadcastMessage(ModuleState.HostMessageId, cmdShow, 0);
}

void TfrmTippTemplate::HotSpeedButtonUndoClick(QObject *)
{
    ModuleState.UndoPressed = true;
}

void TfrmTippTemplate::HotSpeedButtonOKClick(QObject *)
{
    ModuleState.OkPressed = true;
    BroadcastMessage(ModuleState.HostMessageId, cmdApplied, ModuleState.UndoPressed ? 1 : 2);
}

void TfrmTippTemplate::HotSpeedButtonInfoClick(QObject *)
{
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
        if (!registry.OpenKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"), true))
            throw ERegistryException("Failed to set data for 'LastKey'");
        registry.WriteString(QStringLiteral("LastKey"), helpText(HelpId, 5));
        registry.CloseKey();
    }
    (void)shellService().ShellExecute(this, QString(), QStringLiteral("regedit.exe"), QString(), QString(), SW_SHOW);
}
