// A host written only against the installed contract (lintaro/pinvale.h and
// pkg-config), for a machine without a display: it takes the page's boxes itself and
// prints them, says why no page came up when none did, pings 127.0.0.1 through
// ModulSaveChanges, frees the page from inside the page's "applied" broadcast, and
// unloads.
//
//   c++ -std=c++17 -fPIC main.cpp $(pkg-config --cflags --libs lintaro-pinvale) -o minimal-host
//   ./minimal-host "$(pkg-config --variable=pagedir lintaro-pinvale)/Pinvale.so"
//
// Exit status: 0 when the page pinged and went, 2 when no page came up, 1 otherwise.
#include <lintaro/pinvale.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <dlfcn.h>
#include <exception>

namespace {

struct Page {
    ModulCreateProc create = nullptr;
    ModulSaveChangesProc saveChanges = nullptr;
    ModulFreeProc free = nullptr;
    ModulNrProc nr = nullptr;
    ModulChangedProc changed = nullptr;
};

// Without a display no one could answer a modal box: each one is printed instead,
// and a question is answered No.
int32_t takeBox(void *, int32_t kind, const char *text)
{
    std::printf("minimal-host: %s: %s\n", kind == PINVALE_BOX_QUESTION ? "question, answered No" : "notice", text);
    return PINVALE_BOX_NO;
}

// The host's own top-level window: every broadcast of the page reaches it.
class Host : public QWidget {
public:
    explicit Host(const Page &page) : page_(page), message_(PinvaleHostMessage()) {}

    int applied = 0;
    int freeResult = -1;
    bool goneAtOnce = false;
    QString logAtApplied;

protected:
    bool event(QEvent *e) override
    {
        const PinvaleMessage *m = PinvaleMessage::from(e, message_);
        if (!m)
            return QWidget::event(e);
        if (m->wParam() == PINVALE_CMD_APPLIED) {
            ++applied;
            if (QWidget *w = PinvaleFindPage())
                if (auto *log = w->findChild<QPlainTextEdit *>(QStringLiteral("MemoPing")))
                    logAtApplied = log->toPlainText();
            // The natural answer to "the page was applied": close it.
            freeResult = page_.free();
            goneAtOnce = PinvaleFindPage() == nullptr;
        }
        return true;
    }

private:
    const Page &page_;
    uint32_t message_;
};

int fail(const char *what)
{
    std::fprintf(stderr, "minimal-host: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: minimal-host PATH/Pinvale.so");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The page keeps its settings in the config directory: a private one for this run.
    QTemporaryDir config;
    if (!config.isValid())
        return fail("no temporary directory");
    qputenv("LINTARO_CONFIG_DIR", config.path().toUtf8());
    QFile ini(config.path() + QStringLiteral("/PINGINI.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[PING]\nValue=127.0.0.1\nTIMEOUT=2000\n") < 0)
        return fail("cannot write the settings file");
    ini.close();

    QApplication app(argc, argv);
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "minimal-host: %s\n", dlerror());
        return 1;
    }
    Page page;
    page.create = reinterpret_cast<ModulCreateProc>(dlsym(library, "ModulCreate"));
    page.saveChanges = reinterpret_cast<ModulSaveChangesProc>(dlsym(library, "ModulSaveChanges"));
    page.free = reinterpret_cast<ModulFreeProc>(dlsym(library, "ModulFree"));
    page.nr = reinterpret_cast<ModulNrProc>(dlsym(library, "ModulNr"));
    page.changed = reinterpret_cast<ModulChangedProc>(dlsym(library, "ModulChanged"));
    if (!page.create || !page.saveChanges || !page.free || !page.nr || !page.changed)
        return fail("not a page library");
    PinvaleSetBoxHandler(takeBox, nullptr);

    int result = 0;
    {
        Host host(page);
        page.create(100, 100, PINVALE_DESIGN_WIDTH, PINVALE_DESIGN_HEIGHT, PINVALE_OS_TYPE_LINUX, /*LanguageId*/ 1,
                    "IP-Ping", "", PINVALE_VALID_OS_MASK_ALL, 731);
        if (!PinvaleFindPage()) {
            std::fprintf(stderr, "minimal-host: no page (reason %d): %s\n", int(PinvaleCreateError()),
                         PinvaleCreateErrorText());
            result = 2;
        } else {
            try {
                page.saveChanges();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "minimal-host: the page failed: %s\n", e.what());
                result = 1;
            }
            std::printf("%s\n", qPrintable(host.logAtApplied));
            if (host.applied != 1)
                result = fail("no applied broadcast");
            else if (host.freeResult != 1 || !host.goneAtOnce)
                result = fail("ModulFree inside the broadcast did not end the page");
            else if (!host.logAtApplied.contains(QStringLiteral("\nReceived ")))
                result = fail("no reply from 127.0.0.1");
            if (page.saveChanges() != 1 || host.applied != 1 || page.free() != 1)
                result = fail("the exports still reach the freed page");
            std::printf("ModulNr %d, ModulChanged %d\n", page.nr(), page.changed());
        }
    }
    // The page freed inside its handler is a deferred delete: finish it before unloading.
    page.free();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PinvaleSetBoxHandler(nullptr, nullptr);
    dlclose(library);
    if (result == 0)
        std::printf("minimal-host: ok\n");
    return result;
}
