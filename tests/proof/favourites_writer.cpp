// favourites_writer ID COUNT: a page in its own process that rewrites its favourites
// COUNT times, each time the list "<ID>:<n>:<k>" for k = 0..kFavourites-1 of generation n.
// Prints "ready" once the page stands, so a test can kill it in the middle of its writes.
#include "favourites_list.h"
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "fakes.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString id = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi(96);
    ModulCreate(0, 0, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
    auto *page = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    if (!page)
        return 3;
    std::puts("ready");
    std::fflush(stdout);
    for (int n = 0; n < count; ++n) {
        page->ComboBoxPing->clear();
        for (const QString &entry : prooftest::favouritesOf(id, n))
            page->ComboBoxPing->addItem(entry);
        page->ComboBoxPing->setCurrentIndex(n % page->ComboBoxPing->count());
        try {
            page->ComboBoxPingChange(page->ComboBoxPing);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    ModulFree();
    return dialogs.messages.isEmpty() ? 0 : 4;
}
