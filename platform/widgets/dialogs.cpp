#include "widgets/dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {
class MessageBoxService final : public DialogService {
public:
    void showMessage(QWidget *parent, const QString &text) override
    {
        QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
    }
    bool confirmYesNo(QWidget *parent, const QString &text) override
    {
        QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                        QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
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
