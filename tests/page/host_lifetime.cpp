// A host that loads Pinvale.so with dlopen and calls the exports in one of the orders
// that end a process (unloading, the application going first), as host_protocol_test
// runs it: "host_lifetime PATH/Pinvale.so ORDER"; prints "ok" and exits 0 when the
// order ran through. The echo service and the dialogs are fakes, installed in the
// platform library that host and page share.
#include <lintaro/pinvale.h>
#include "fake_echo.h"
#include "fakes.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace {

struct Exports {
    ModulCreateProc create = nullptr;
    ModulFreeProc free = nullptr;
    ModulSaveChangesProc saveChanges = nullptr;
    ModulNrProc nr = nullptr;
};

int fail(const char *why)
{
    std::fprintf(stderr, "host_lifetime: %s\n", why);
    return 1;
}

void create(const Exports &page, const char *caption)
{
    page.create(20, 20, PINVALE_DESIGN_WIDTH, PINVALE_DESIGN_HEIGHT, PINVALE_OS_TYPE_LINUX, 1, caption, "",
                PINVALE_VALID_OS_MASK_ALL, 731);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: host_lifetime PATH/Pinvale.so ORDER");
    const char *order = argv[2];
    echotest::FakeEcho echo;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi{96};
    int argcApp = 1;

    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail(dlerror());
    Exports page;
    page.create = reinterpret_cast<ModulCreateProc>(dlsym(library, "ModulCreate"));
    page.free = reinterpret_cast<ModulFreeProc>(dlsym(library, "ModulFree"));
    page.saveChanges = reinterpret_cast<ModulSaveChangesProc>(dlsym(library, "ModulSaveChanges"));
    page.nr = reinterpret_cast<ModulNrProc>(dlsym(library, "ModulNr"));
    if (!page.create || !page.free || !page.saveChanges || !page.nr)
        return fail("not a page library");

    if (std::strcmp(order, "second-page-then-unload") == 0) {
        // Two pages, then the unloading the header asks for, while the application lives on.
        QApplication app(argcApp, argv);
        create(page, "First");
        create(page, "Second");
        if (!PinvaleFindPage())
            return fail("no page came up");
        if (page.free() != 1)
            return fail("ModulFree failed");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (dlclose(library) != 0)
            return fail("dlclose failed");
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD))
            return fail("the library stayed mapped, so this order proves nothing");
        // Whatever is left gets events and then the application's end.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->show();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
        if (!QApplication::topLevelWidgets().isEmpty())
            return fail("a page outlived ModulFree");
    } else if (std::strcmp(order, "free-after-application") == 0) {
        {
            QApplication app(argcApp, argv);
            create(page, "IP-Ping");
            if (!PinvaleFindPage())
                return fail("no page came up");
        }
        if (page.saveChanges() != 1 || page.free() != 1 || page.free() != 1 || page.nr() != 2)
            return fail("the exports answered otherwise without the application");
        if (!echo.calls.empty())
            return fail("a page without its application pinged");
        if (dlclose(library) != 0)
            return fail("dlclose failed");
        // Its page still exists, with this library's code behind it.
        if (!dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD))
            return fail("the library of a page left by its application was unmapped");
    } else if (std::strcmp(order, "create-without-application") == 0) {
        create(page, "IP-Ping");
        if (PinvaleCreateError() != PINVALE_CREATE_NO_APPLICATION || !*PinvaleCreateErrorText())
            return fail("no reason for the missing page");
        std::printf("%s\n", PinvaleCreateErrorText());
        if (page.saveChanges() != 1 || page.free() != 1)
            return fail("the exports answered otherwise without a page");
        if (dlclose(library) != 0)
            return fail("dlclose failed");
    } else {
        return fail("unknown order");
    }
    std::printf("ok\n");
    return 0;
}
