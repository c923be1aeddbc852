#include "host/HostWindow.h"

#include "platform/messages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>
#include <exception>

namespace {
constexpr int PageWidth = 292;
constexpr int PageHeight = 433;
constexpr int Gap = 8;
} // namespace

HostWindow::HostWindow(PluginLoader &plugin, int32_t osType, int32_t languageId, uint32_t validOsMask)
    : plugin_(plugin), osType_(osType), languageId_(languageId), validOsMask_(validOsMask),
      hostMessage_(platform::RegisterWindowMessage(QStringLiteral("Morvane")))
{
    setObjectName(QStringLiteral("LintaroHost"));
    setWindowTitle(QStringLiteral("Lintaro"));
    auto *layout = new QVBoxLayout(this);
    auto *pages = new QListWidget(this);
    pages->addItem(QString::fromUtf8(IpPingPage.caption));
    pages->setCurrentRow(0);
    layout->addWidget(new QLabel(languageId == 1 ? tr("Pages") : QStringLiteral("Seiten"), this));
    layout->addWidget(pages);
    status_ = new QLabel(this);
    lastMessage_ = new QLabel(this);
    lastMessage_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addWidget(lastMessage_);
    auto *apply = new QPushButton(languageId == 1 ? tr("&Apply page") : QStringLiteral("Seite &anwenden"), this);
    layout->addWidget(apply);
    connect(apply, &QPushButton::clicked, this, &HostWindow::applyPage);
    connect(pages, &QListWidget::itemActivated, this, [this] { sendToPage(200, 0); });
    resize(220, PageHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + 40, area.y() + 40);
    }
    refreshStatus();
}

HostWindow::~HostWindow()
{
    freePage();
}

bool HostWindow::createPage()
{
    if (!plugin_.ModulCreate)
        return false;
    QSet<QWidget *> before;
    for (QWidget *w : QApplication::topLevelWidgets())
        before.insert(w);
    const QRect frame = frameGeometry();
    plugin_.ModulCreate(frame.right() + Gap, geometry().top(), PageWidth, PageHeight, osType_, languageId_,
                        IpPingPage.caption, IpPingPage.hint, validOsMask_, IpPingPage.helpId);
    pageCreated_ = true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!before.contains(w) && w->inherits("TfrmTippTemplate")) {
            page_ = w;
            break;
        }
    }
    refreshStatus();
    return !page_.isNull();
}

void HostWindow::applyPage()
{
    if (!page_ || !plugin_.ModulSaveChanges)
        return;
    try {
        plugin_.ModulSaveChanges();
    } catch (const std::exception &e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::warning(this, windowTitle(), tr("The page failed to apply its changes."));
    }
    refreshStatus();
}

void HostWindow::pingFromPage(const QString &host)
{
    if (!page_)
        return;
    if (auto *edit = page_->findChild<QLineEdit *>(QStringLiteral("EditPing")); edit && edit->isEnabled()) {
        edit->setText(host);
        QTimer::singleShot(0, this, &HostWindow::applyPage);
    }
}

void HostWindow::freePage()
{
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
    if (!page_ || hostMessage_ == 0)
        return;
    platform::WindowMessage msg(hostMessage_, command, argument);
    QCoreApplication::sendEvent(page_, &msg);
}

void HostWindow::dockPage()
{
    if (!page_)
        return;
    const QRect frame = frameGeometry();
    sendToPage(10, frame.right() + Gap);
    sendToPage(11, geometry().top());
    sendToPage(13, std::max(PageHeight, height()));
}

bool HostWindow::event(QEvent *e)
{
    if (hostMessage_ != 0 && e->type() == QEvent::Type(hostMessage_)) {
        const auto *msg = static_cast<const platform::WindowMessage *>(e);
        if (msg->wParam() == 9999) {
            lastMessage_->setText((languageId_ == 1 ? QStringLiteral("Page applied (argument %1)")
                                                    : QStringLiteral("Seite angewendet (Argument %1)"))
                                      .arg(msg->lParam()));
            refreshStatus();
        } else if (msg->wParam() == 200 && isVisible()) {
            raise();
            activateWindow();
        }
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
    freePage();
    e->accept();
}

void HostWindow::refreshStatus()
{
    if (!plugin_.ModulNr || !plugin_.ModulChanged)
        return;
    status_->setText(tr("ModulNr: %1    ModulChanged: %2").arg(plugin_.ModulNr()).arg(plugin_.ModulChanged()));
}
