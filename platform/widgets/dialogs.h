#pragma once
// Modal message boxes and confirmations, behind a seam so that tests can script them.
#include "core/seam.h"

#include <QString>

class QWidget;

namespace platform {

class DialogService {
public:
    virtual ~DialogService() = default;
    // A modal box with an OK button.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    // A modal Yes/No question with the question icon; true for Yes.
    virtual bool confirmYesNo(QWidget *parent, const QString &text) = 0;
};

// The service in use; QMessageBox unless replaced through dialogSeam().
DialogService &dialogs();
Seam<DialogService> &dialogSeam();

// Shows text in a message box: the short form the components use.
void ShowMessage(const QString &text);

} // namespace platform
