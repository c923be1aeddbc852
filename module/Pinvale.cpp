// ModulCreate, ModulFree and ModulSaveChanges: building, applying and freeing the page.
#include "module/ModuleState.h"
#include "module/PinvaleExports.h"
#include "page/Unit1.h"

#define PINVALE_EXPORT extern "C" __attribute__((visibility("default")))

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
    try {
        ModuleState.LanguageId = LanguageId;
        ModuleState.PageHint = QString::fromUtf8(PageHint ? PageHint : "");
        ModuleState.OsType = OsType;
        ModuleState.ValidOsMask = ValidOsMask;

        auto *form = new TFormPinvale(nullptr);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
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
    } catch (...) {
        // The host gets 0 either way; a page that could not be built is simply absent.
    }
    return 0;
}

PINVALE_EXPORT int32_t ModulFree()
{
    try {
        delete ModuleState.PageInstance.data();
        ModuleState.PageInstance = nullptr;
        return 1;
    } catch (...) {
        return 0;
    }
}

PINVALE_EXPORT int32_t ModulSaveChanges()
{
    if (TFormPinvale *form = page())
        form->HotSpeedButtonOKClick(nullptr);
    return 1;
}
