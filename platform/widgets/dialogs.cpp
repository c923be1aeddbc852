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

MessageBoxService defaultService;
DialogService *current = &defaultService;
} // namespace

DialogService &dialogs()
{
    return *current;
}

void setDialogService(DialogService *service)
{
    current = service ? service : &defaultService;
}

void ShowMessage(const QString &text)
{
    dialogs().showMessage(QApplication::activeWindow(), text);
}

} // namespace platform
