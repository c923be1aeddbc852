#include "system/messages.h"

#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QWidget>

namespace platform {

namespace {
QMutex tableLock;
QHash<QString, uint32_t> &table()
{
    static QHash<QString, uint32_t> names;
    return names;
}
} // namespace

uint32_t RegisterWindowMessage(const QString &name)
{
    if (name.isEmpty())
        return 0;
    QMutexLocker lock(&tableLock);
    // Windows compares message names case-insensitively.
    const QString key = name.toCaseFolded();
    auto it = table().constFind(key);
    if (it != table().cend())
        return *it;
    // Registered ids live in 0xC000..0xFFFF, as on Windows; below that they are private.
    const int id = QEvent::registerEventType();
    if (id < 0xC000)
        return 0;
    table().insert(key, uint32_t(id));
    return uint32_t(id);
}

QEvent::Type privateMessageEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace platform

PinvaleMessage::PinvaleMessage(uint32_t message, int32_t wParam, int32_t lParam)
    : QEvent(message >= 0xC000 ? QEvent::Type(message) : platform::privateMessageEventType()),
      message_(message), wParam_(wParam), lParam_(lParam)
{
}

// Out of line: the one copy of the class's type information lives here, so that
// host and page recognise each other's messages.
PinvaleMessage::~PinvaleMessage() = default;

const PinvaleMessage *PinvaleMessage::from(const QEvent *e, uint32_t message)
{
    if (!e || message == 0 || e->type() != QEvent::Type(message))
        return nullptr;
    // Anyone may send a plain QEvent of a registered type; only our class is read.
    const auto *m = dynamic_cast<const PinvaleMessage *>(e);
    return m && m->message_ == message ? m : nullptr;
}

uint32_t PinvaleRegisterMessage(const char *name)
{
    return name ? platform::RegisterWindowMessage(QString::fromUtf8(name)) : 0;
}

namespace platform {

void BroadcastMessage(uint32_t message, int32_t wParam, int32_t lParam)
{
    if (message == 0)
        return;
    // A receiver may close or destroy windows (its own included) while handling it.
    QList<QPointer<QWidget>> receivers;
    for (QWidget *w : QApplication::topLevelWidgets())
        receivers.append(w);
    for (const QPointer<QWidget> &w : receivers) {
        if (!w)
            continue;
        WindowMessage msg(message, wParam, lParam);
        QCoreApplication::sendEvent(w, &msg);
    }
}

void PostMessage(QObject *receiver, uint32_t message, int32_t wParam, int32_t lParam)
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new WindowMessage(message, wParam, lParam));
}

} // namespace platform
