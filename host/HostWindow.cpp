/*
 * Drives a single plugin page from a small host window. The page is created and freed through the
 * plugin's entry points, while commands go to it as messages and its own notifications come back
 * through event(). Show and hide events and the page's destruction feed setPageState, which keeps
 * the status line and the apply button in step. page_ turns null by itself when the widget dies,
 * but pageCreated_ stays set until ModulFree has run, so the two can differ and are tested
 * separately.
 */
#include "HostWindow.h"

#include "PingPermission.h"
#include "widgets/screen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTime>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

namespace {
constexpr int PageWidth = PINVALE_DESIGN_WIDTH;
constexpr int PageHeight = PINVALE_DESIGN_HEIGHT;
constexpr int Gap = 8;
} // namespace

HostWindow::HostWindow(PluginLoader &plugin, int32_t osType, int32_t languageId, uint32_t validOsMask)
    : plugin_(plugin), osType_(osType), languageId_(languageId), validOsMask_(validOsMask),
      hostMessage_(PinvaleHostMessage())
{
    setObjectName(QStringLiteral("LintaroHost"));
    setWindowTitle(QStringLiteral("Lintaro"));
    auto *layout = new QVBoxLayout(this);
    pages_ = new QListWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    auto *item = new QListWidgetItem(QString::fromUtf8(IpPingPage.caption), pages_);
    item->setToolTip(QString::fromUtf8(IpPingPage.hint));
    pages_->setCurrentRow(0);
    auto *heading = new QLabel(text("&Pages", "&Seiten"), this);
    heading->setBuddy(pages_);
    pages_->setAccessibleName(text("Pages", "Seiten")); // a list takes no name from its label
    layout->addWidget(heading);
    layout->addWidget(pages_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    // Room for three lines keeps the layout steady when a longer status text wraps.
    status_->setMinimumHeight(3 * status_->fontMetrics().lineSpacing());
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(status_);
    // The host's save action: ModulSaveChanges, which runs the page's OK action.
    apply_ = new QPushButton(text("&Apply page", "Seite &anwenden"), this);
    apply_->setObjectName(QStringLiteral("ApplyPage"));
    layout->addWidget(apply_);
    connect(apply_, &QPushButton::clicked, this, &HostWindow::applyPage);
    connect(pages_, &QListWidget::itemActivated, this, &HostWindow::openPage);
    resize(220, PageHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + 40, area.y() + 40);
    }
    // Comes last because it writes to both status_ and apply_, which must exist by then.
    setPageState(PageState::None);
}

HostWindow::~HostWindow()
{
    // Does nothing if closeEvent has already freed the page. Otherwise it must run in this body,
    // while the labels still exist, because the page's destroyed signal writes to the status line.
    freePage();
}

QString HostWindow::text(const char *english, const char *german) const
{
    // Language 1 gives English; every other id gives German.
    return QString::fromUtf8(languageId_ == 1 ? english : german);
}

bool HostWindow::createPage()
{
    if (!plugin_.ModulCreate)
        return false;
    const QRect frame = frameGeometry();
    // The left edge comes from the outer frame, so the window border is not covered: a frame from
    // x = 40 that is 220 wide ends at 259, and the page starts at 267.
    plugin_.ModulCreate(frame.right() + Gap, geometry().top(), PageWidth, PageHeight, osType_, languageId_,
                        IpPingPage.caption, IpPingPage.hint, validOsMask_, IpPingPage.helpId);
    // Set before the widget is looked up, so that freePage still calls ModulFree after a creation
    // that produced no widget.
    pageCreated_ = true;
    page_ = PinvaleFindPage();
    if (!page_) {
        // The page left its reason (PinvaleCreateError): tell the user.
        setPageState(PageState::Failed);
        // A host that is not on screen is not used as the parent of the explanation.
        ExplainMissingPage(isVisible() ? this : nullptr, languageId_, QString::fromUtf8(IpPingPage.caption));
        return false;
    }
    page_->installEventFilter(this);
    // Covers a page that ends by itself. pageCreated_ stays true here, and openPage relies on that
    // to free the old page before it creates another.
    connect(page_, &QObject::destroyed, this, [this] { setPageState(PageState::Closed); });
    pages_->item(0)->setIcon(page_->windowIcon());
    // The event filter misses whatever was shown during ModulCreate, so the first state is read
    // from the widget.
    setPageState(page_->isVisible() ? PageState::Open : PageState::Hidden);
    return true;
}

void HostWindow::openPage()
{
    // A page that still exists, even hidden, only gets a command. One that is gone is freed on the
    // plugin's side first, then created anew.
    if (page_) {
        sendToPage(200, 0);
        return;
    }
    freePage();
    (void)createPage();
}

void HostWindow::setPageState(PageState state)
{
    switch (state) {
    case PageState::None:
        status_->clear();
        break;
    case PageState::Failed:
        status_->setText(text("IP-Ping could not be opened.", "IP-Ping konnte nicht geöffnet werden."));
        break;
    case PageState::Open:
        status_->setText(text("IP-Ping is open.", "IP-Ping ist geöffnet."));
        break;
    case PageState::Hidden:
        status_->setText(text("IP-Ping is hidden. Double-click it in the list to show it again.",
                              "IP-Ping ist ausgeblendet. Ein Doppelklick in der Liste zeigt es wieder."));
        break;
    case PageState::Closed:
        status_->setText(text("IP-Ping is closed. Double-click it in the list to open it again.",
                              "IP-Ping ist geschlossen. Ein Doppelklick in der Liste öffnet es wieder."));
        break;
    }
    // A hidden page can still be applied, since its widget exists; in the other states there is
    // nothing to apply.
    apply_->setEnabled(state == PageState::Open || state == PageState::Hidden);
}

bool HostWindow::eventFilter(QObject *watched, QEvent *e)
{
    // The result of the base class is returned, so the page still receives the event after the
    // status has changed.
    if (watched == page_ && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        setPageState(e->type() == QEvent::Show ? PageState::Open : PageState::Hidden);
    return QWidget::eventFilter(watched, e);
}

void HostWindow::applyPage()
{
    if (!page_ || !plugin_.ModulSaveChanges)
        return;
    // Qt does not support exceptions passing through its event loop, so whatever the plugin throws
    // has to end here as a message box.
    try {
        plugin_.ModulSaveChanges();
    } catch (const std::exception &e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::warning(this, windowTitle(),
                             text("The page could not apply its changes.", "Die Seite konnte ihre Änderungen nicht anwenden."));
    }
}

void HostWindow::pingFromPage(const QString &host)
{
    if (!page_)
        return;
    if (auto *edit = page_->findChild<QLineEdit *>(QStringLiteral("EditPing")); edit && edit->isEnabled()) {
        edit->setText(host);
        // Applying waits for the next turn of the event loop, so the caller returns first. The
        // page may be gone by then, which is why applyPage tests page_ again.
        QTimer::singleShot(0, this, &HostWindow::applyPage);
    }
}

void HostWindow::freePage()
{
    // Tests pageCreated_ and not page_, because a page that closed itself still needs its
    // ModulFree. Repeated calls are harmless, as the flag is cleared below.
    if (!pageCreated_ || !plugin_.ModulFree)
        return;
    plugin_.ModulFree();
    pageCreated_ = false;
    // A page that ended itself is destroyed on the next turn of the loop: finish
    // that while the library is still loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void HostWindow::sendToPage(int32_t command, int32_t argument)
{
    (void)PinvaleSendCommand(page_, command, argument);
}

void HostWindow::dockPage()
{
    // Move and resize events also arrive before a page exists or after it has closed.
    if (!page_)
        return;
    const QRect frame = frameGeometry();
    sendToPage(10, frame.right() + Gap);
    sendToPage(11, geometry().top());
    // The page takes sizes in 96-DPI units and scales them as it scales itself.
    const int dpi = platform::ScreenLogPixelsX();
    // Adding 48, half of 96, rounds to the nearest unit, and the product is formed in 64 bits. A
    // DPI of zero or less leaves the height unscaled.
    const int ownHeight = dpi > 0 ? int((int64_t(height()) * dpi + 48) / 96) : height();
    // However small this window gets, the height sent is not below PageHeight.
    sendToPage(13, std::max(PageHeight, ownHeight));
}

bool HostWindow::event(QEvent *e)
{
    if (const PinvaleMessage *msg = PinvaleMessage::from(e, hostMessage_)) {
        if (msg->wParam() == PINVALE_CMD_APPLIED) {
            status_->setText(text("IP-Ping: applied at %1.", "IP-Ping: angewendet um %1.")
                                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
        } else if (msg->wParam() == PINVALE_CMD_SHOW && isVisible()) {
            raise();
            activateWindow();
        }
        // Host messages count as handled even when their command is none of those above.
        return true;
    }
    return QWidget::event(e);
}

void HostWindow::moveEvent(QMoveEvent *e)
{
    QWidget::moveEvent(e);
    dockPage();
}

void HostWindow::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    dockPage();
}

void HostWindow::closeEvent(QCloseEvent *e)
{
    sendToPage(0, 0);
    // Closing a widget normally just hides it, so the page is freed here and not left to the
    // destructor. The command above has to go out first, while the page can still receive it.
    freePage();
    e->accept();
}
