#include "widgets/dialogs.h"

#include "core/handlers.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <lintaro/pinvale.h>

namespace {
// The host's own taker of boxes (PinvaleSetBoxHandler); used on the UI thread only.
PinvaleBoxHandler hostHandler = nullptr;
void *hostContext = nullptr;
} // namespace

namespace platform {

namespace {
class MessageBoxService final : public DialogService {
public:
    void showMessage(QWidget *parent, const QString &text) override
    {
        (void)ask(parent, QMessageBox::Information, PINVALE_BOX_NOTICE, text, QMessageBox::Ok);
    }
    bool confirmYesNo(QWidget *parent, const QString &text) override
    {
        return ask(parent, QMessageBox::Question, PINVALE_BOX_QUESTION, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }

private:
    static int ask(QWidget *parent, QMessageBox::Icon icon, int32_t kind, const QString &text,
                   QMessageBox::StandardButtons buttons)
    {
        // The box's caller goes on with its page afterwards: whoever frees the page
        // while the box is open (a host's timer, the host's handler) must wait for it.
        const HandlerScope scope;
        if (hostHandler) {
            const int32_t answer = hostHandler(hostContext, kind, text.toUtf8().constData());
            return answer == PINVALE_BOX_YES ? QMessageBox::Yes : QMessageBox::No;
        }
        // On the heap: a parent that goes all the same takes the box with it, once.
        QPointer<QMessageBox> box = new QMessageBox(icon, QApplication::applicationDisplayName(), text, buttons, parent);
        const int answer = box->exec();
        delete box.data();
        return answer;
    }
};

DialogService &messageBoxes()
{
    static MessageBoxService service;
    return service;
}
} // namespace

Seam<DialogService> &dialogSeam()
{
    static Seam<DialogService> seam(messageBoxes);
    return seam;
}

DialogService &dialogs()
{
    return dialogSeam().get();
}

void ShowMessage(const QString &text)
{
    dialogs().showMessage(QApplication::activeWindow(), text);
}

} // namespace platform

void PinvaleSetBoxHandler(PinvaleBoxHandler handler, void *context)
{
    hostHandler = handler;
    hostContext = handler ? context : nullptr;
}
