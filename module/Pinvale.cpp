// ModulCreate, ModulFree and ModulSaveChanges: building, applying and freeing the page.
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "widgets/errorreport.h"

namespace {
TFormPinvale *page()
{
    return qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
}
} // namespace

PINVALE_EXPORT int32_t ModulCreate(int32_t Left, int32_t Top, int32_t Width, int32_t Height, int32_t OsType,
                                   int32_t LanguageId, const char *Caption, const char *PageHint,
                                   uint32_t ValidOsMask, int32_t HelpId)
{
    // Creation may open a dialog, whose event loop can bring the host back in.
    const platform::HandlerScope scope;
    try {
        ModuleState.LanguageId = LanguageId;
        ModuleState.PageHint = QString::fromUtf8(PageHint ? PageHint : "");
        ModuleState.OsType = OsType;
        ModuleState.ValidOsMask = ValidOsMask;

        auto *form = new TFormPinvale(nullptr);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        if (QWidget *previous = ModuleState.PageInstance)
            previous->setProperty(PINVALE_PAGE_PROPERTY, QVariant());
        ModuleState.PageInstance = form;

        form->SetCaption(QString::fromUtf8(Caption ? Caption : ""));
        form->SetLeft(Left);
        form->SetTop(Top);
        form->SetWidth(Width);
        form->SetHeight(Height);
        form->SetTag(OsType);
        form->SetHint(ModuleState.PageHint);
        form->HelpId = HelpId;
        form->show();
        form->Sprache(ModuleState.LanguageId);
        form->setProperty(PINVALE_PAGE_PROPERTY, true); // tells the host the page came up
    } catch (...) {
        // The host gets 0 either way; a page that could not be built is simply absent.
    }
    return 0;
}

PINVALE_EXPORT int32_t ModulFree()
{
    try {
        TFormPinvale *form = page();
        if (!form) {
            ModuleState.PageInstance = nullptr;
            return 1;
        }
        if (platform::InHandler()) {
            // Called from inside one of the page's handlers (a broadcast, a dialog):
            // the page is gone for the exports now and destroyed once they return.
            form->Release();
            return 1;
        }
        ModuleState.PageInstance = nullptr;
        delete form;
        return 1;
    } catch (...) {
        return 0;
    }
}

PINVALE_EXPORT int32_t ModulSaveChanges()
{
    TFormPinvale *form = page();
    // A page that does not apply shows the design host, which no user typed: it sends nothing.
    if (!form || !ModuleState.PageApplicable)
        return 1;
    const platform::HandlerScope scope;
    form->HotSpeedButtonOKClick(nullptr);
    return 1;
}
