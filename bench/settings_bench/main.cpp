// Page creation and one pick from the favourites with 100, 1 000 and 10 000 stored
// favourites, each against a reference measured in the same run: one read and parse
// of the same file plus one sorted fill of a list with its favourites. Also the
// registry file's parse at 10 000 and 40 000 keys. Prints medians of five runs.
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "widgets/dialogs.h"
#include "files/inifile.h"
#include "files/registry.h"
#include "widgets/screen.h"
#include "stats.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class SilentDialogs : public platform::DialogService {
public:
    void showMessage(QWidget *, const QString &text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    bool confirmYesNo(QWidget *, const QString &) override { return false; }
};

class Dpi96 : public platform::DpiSource {
public:
    int logPixelsX() override { return 96; }
};

constexpr int kRuns = 5;

using bench::median;

QString iniPath()
{
    return platform::ConfigFilePath(QStringLiteral("PINGINI.ini"));
}

// The settings of a user who has run the page before, favourites in no particular order.
void writeSettings(int favourites)
{
    QByteArray text = "[PING]\nValue=host.example\nSIZE=56\nTIMEOUT=4000\nTTL=64\n[TABSHEET]\nAKTIV=TabSheetPing\n"
                      "[PINGFavoriten]\n";
    QRandomGenerator rng(favourites);
    for (int i = 0; i < favourites; ++i)
        text += QByteArray::number(i) + "=host-" + QByteArray::number(rng.bounded(1000000)) + ".example.org\n";
    QFile f(iniPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        std::abort();
    f.close();
    // A file at start-up is older than the file system's clock tick; the page's reads
    // trust a parse only then (see ParsedFileCache).
    QThread::msleep(60);
}

// The least any page must do: read and parse the file once, and fill a sorted list.
double reference()
{
    QElapsedTimer t;
    t.start();
    const platform::FileSnapshot snapshot = platform::readFileSnapshot(iniPath());
    const platform::IniDocument doc = platform::IniDocument::parse(snapshot.data);
    QStringList hosts;
    for (const QString &key : doc.keys(QStringLiteral("PINGFavoriten")))
        hosts << doc.value(QStringLiteral("PINGFavoriten"), key).value_or(QString());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (collator.locale().language() == QLocale::C) {
        std::stable_sort(hosts.begin(), hosts.end(),
                         [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    } else {
        std::vector<std::pair<QCollatorSortKey, QString>> keyed;
        for (const QString &h : hosts)
            keyed.emplace_back(collator.sortKey(h), h);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
        for (qsizetype i = 0; i < hosts.size(); ++i)
            hosts[i] = keyed[size_t(i)].second;
    }
    QComboBox box;
    box.addItems(hosts);
    return double(t.nsecsElapsed()) / 1e6;
}

struct PageTimes {
    double creation;
    double pick;
};

PageTimes page()
{
    QElapsedTimer t;
    t.start();
    ModulCreate(20, 20, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
    const double creation = double(t.nsecsElapsed()) / 1e6;
    auto *form = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    if (!form || form->ComboBoxPing->count() == 0)
        std::abort();
    t.restart();
    form->ComboBoxPing->setCurrentIndex(0);
    emit form->ComboBoxPing->activated(0);
    const double pick = double(t.nsecsElapsed()) / 1e6;
    ModulFree();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {creation, pick};
}

double registryParse(int keys)
{
    QByteArray text = "REGEDIT4\n";
    for (int i = 0; i < keys; ++i)
        text += "\n[HKEY_CURRENT_USER\\Software\\Bench\\Key" + QByteArray::number(i) + "]\n\"Value\"=\"v\"\n";
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        const platform::RegistryData data = platform::RegistryData::parse(text);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        if (data.keys().size() != keys)
            std::abort();
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("LINTARO_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    SilentDialogs dialogs;
    const platform::ScopedService<platform::DialogService> installed(platform::dialogSeam(), dialogs);
    Dpi96 dpi;
    const platform::ScopedService<platform::DpiSource> dpiInstalled(platform::dpiSeam(), dpi);

    std::printf("settings_bench: page creation (ModulCreate) and one pick from the favourites, against one read\n"
                "and parse of the same settings file plus one sorted fill of a list; medians of %d runs, each\n"
                "on a freshly written file; config directory %s\n",
                kRuns, qPrintable(config.path()));
    double creationAt1000 = 0;
    double ratioAt10000 = 0;
    for (const int n : {100, 1000, 10000}) {
        std::vector<double> refs, creations, picks;
        for (int run = 0; run < kRuns; ++run) {
            writeSettings(n);
            refs.push_back(reference());
            const PageTimes times = page();
            creations.push_back(times.creation);
            picks.push_back(times.pick);
        }
        const double ref = median(refs), creation = median(creations), pick = median(picks);
        std::printf("favourites %5d: reference %8.2f ms, creation %8.2f ms (ratio %5.2f), pick %8.2f ms (ratio %5.2f)\n",
                    n, ref, creation, creation / ref, pick, pick / ref);
        if (n == 1000)
            creationAt1000 = creation;
        if (n == 10000) {
            ratioAt10000 = creation / ref;
            std::printf("creation at 10000 / creation at 1000: %.2f (target <= 15)\n", creation / creationAt1000);
        }
    }
    const double reg10 = registryParse(10000), reg40 = registryParse(40000);
    std::printf("registry parse: 10000 keys %.2f ms, 40000 keys %.2f ms (ratio %.2f; linear is 4)\n", reg10, reg40,
                reg40 / reg10);
    std::printf("settings creation ratio at 10000: %.2f\n", ratioAt10000);
    return 0;
}
