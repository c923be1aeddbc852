// ModulCreate, ModulFree and ModulSaveChanges: building, applying and freeing the page.
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "network/icmpapi.h"
#include "system/createerror.h"
#include "core/handlers.h"

#include <QApplication>
#include <QThread>
#include <dlfcn.h>
#include <vector>

namespace {

// Every page this library made, with the application it lives in: a page whose
// application is gone can no longer be destroyed, only left alone.
struct CreatedPage {
    QPointer<TfrmTippTemplate> page;
    QPointer<QCoreApplication> application;
};
std::vector<CreatedPage> createdPages;

bool applicationAlive(const CreatedPage &created)
{
    return created.application && created.application == QCoreApplication::instance();
}

const CreatedPage *recordOf(const QWidget *page)
{
    for (const CreatedPage &created : createdPages)
        if (page && created.page == page)
            return &created;
    return nullptr;
}

TFormPinvale *page()
{
    auto *form = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    const CreatedPage *created = recordOf(form);
    return created && applicationAlive(*created) ? form : nullptr;
}

// The page is no longer the host's: the exports and PinvaleFindPage stop finding it.
void forgetPage()
{
    if (QWidget *previous = ModuleState.PageInstance)
        previous->setProperty(PINVALE_PAGE_PROPERTY, QVariant());
    ModuleState.PageInstance = nullptr;
}

// A page left behind by its application still runs this library's code when the
// process ends: the library must stay mapped whatever the host unloads.
void keepLibraryMapped()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&ModulFree), &self) && self.dli_fname)
        (void)dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// Destroys a page now, or once the handlers on the stack (a broadcast, a box) have returned.
void endPage(TfrmTippTemplate *form)
{
    if (platform::InHandler())
        form->Release();
    else
        delete form;
}

} // namespace

PINVALE_EXPORT int32_t ModulCreate(int32_t Left, int32_t Top, int32_t Width, int32_t Height, int32_t OsType,
                                   int32_t LanguageId, const char *Caption, const char *PageHint,
                                   uint32_t ValidOsMask, int32_t HelpId)
{
    // Creation may open a dialog, whose event loop can bring the host back in.
    const platform::HandlerScope scope;
    QPointer<TFormPinvale> form;
    try {
        forgetPage();
        std::erase_if(createdPages, [](const CreatedPage &created) { return !created.page; });
        QCoreApplication *application = QCoreApplication::instance();
        if (!qobject_cast<QApplication *>(application) || application->thread() != QThread::currentThread()) {
            platform::SetCreateError(PINVALE_CREATE_NO_APPLICATION, "ModulCreate needs a QApplication and its thread");
            return 0;
        }
        platform::SetCreateError(PINVALE_CREATE_OK, nullptr);
        ModuleState.LanguageId = LanguageId;
        ModuleState.PageHint = QString::fromUtf8(PageHint ? PageHint : "");
        ModuleState.OsType = OsType;
        ModuleState.ValidOsMask = ValidOsMask;

        form = new TFormPinvale(nullptr);
        createdPages.push_back({form.data(), application});
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        forgetPage(); // one a host created from inside the construction's dialogs
        ModuleState.PageInstance = form.data();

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
        return 0;
    } catch (const TICMPException &e) {
        // The echo client's handle is the one step the system's permissions decide.
        const bool denied = platform::GetLastError() == platform::ERROR_ACCESS_DENIED;
        platform::SetCreateError(denied ? PINVALE_CREATE_NO_PERMISSION : PINVALE_CREATE_FAILED, e.what(),
                                 denied ? "neither an ICMP ping socket nor a raw socket is allowed" : nullptr);
    } catch (const std::exception &e) {
        platform::SetCreateError(PINVALE_CREATE_FAILED, e.what());
    } catch (...) {
        platform::SetCreateError(PINVALE_CREATE_FAILED, "unknown error");
    }
    // The host gets 0 either way; a page that could not be built is simply absent.
    if (ModuleState.PageInstance == form)
        forgetPage();
    if (form)
        endPage(form);
    return 0;
}

PINVALE_EXPORT int32_t ModulFree()
{
    try {
        forgetPage();
        // The last page and any a second ModulCreate left on screen: none may outlive the
        // library. One whose application is gone stays on the list, and so stays reachable.
        std::vector<CreatedPage> pages = std::exchange(createdPages, {});
        for (CreatedPage &created : pages) {
            if (!created.page)
                continue;
            if (applicationAlive(created)) {
                endPage(created.page);
            } else {
                keepLibraryMapped();
                createdPages.push_back(std::move(created));
            }
        }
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
