// The settings and registry files from a thousand lines to a million, and at their
// size limit. Growth: page creation (both files), a favourite added, a pick (the
// favourites rewritten), a registry write and the registry viewer's opening, each the
// median of several runs on freshly written files, with the time per decade of lines;
// creation, pick and registry write each beside a reference measured in the same run
// that does the same work without the page and the documents. Memory: each operation on
// files at the limit in a process of its own, the peak RSS (VmHWM) above that process's
// baseline (the page, or the viewer, open on small files) per byte of the file.
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "files/inifile.h"
#include "files/registry.h"
#include "network/lookup.h"
#include "regeditwindow.h"
#include "stats.h"
#include "widgets/dialogs.h"
#include "widgets/screen.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <unistd.h>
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

// Lookups that never complete (a blocking one fails): adding a favourite starts one, and
// no name may leave the machine.
class SilentLookups : public platform::LookupService {
public:
    int resolve(const std::string &, platform::HostEntry &, int) override { return platform::WSATRY_AGAIN; }
    platform::TaskHandle startLookup(QObject *, uint32_t, const std::string &, int, char *, int, int &) override
    {
        return ++next_;
    }
    int cancelLookup(platform::TaskHandle) override { return 0; }

private:
    platform::TaskHandle next_ = 0;
};

using bench::median;

const QString kFavourites = QStringLiteral("PINGFavoriten");
const QString kRegedit = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");

QString iniPath()
{
    return platform::ConfigFilePath(QStringLiteral("PINGINI.ini"));
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        std::abort();
}

// The settings of a user who has run the page before, in `lines` lines: one favourite
// in a hundred lines, in no particular order, and sections of other programs.
QByteArray settingsText(int lines)
{
    QByteArray text = "[PING]\nValue=host.example\nSIZE=56\nTIMEOUT=4000\nTTL=64\n[TABSHEET]\nAKTIV=TabSheetPing\n"
                      "[PINGFavoriten]\n";
    const int favourites = std::max(10, lines / 100);
    for (int i = 0; i < favourites; ++i)
        text += QByteArray::number(i) + "=host-" + QByteArray::number((i * 7919) % 1000003) + ".example.org\n";
    for (int i = favourites + 8; i + 1 < lines; i += 2)
        text += "[Other" + QByteArray::number(i) + "]\nk=v\n";
    return text;
}

// A registry of `lines` lines: the page's keys, then keys of three lines each.
QByteArray registryText(int lines)
{
    QByteArray text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000001\n\n"
                      "[HKEY_CURRENT_USER\\" + kRegedit.toUtf8() + "]\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\B\"\n";
    for (int i = 7; i + 2 < lines; i += 3)
        text += "\n[HKEY_CURRENT_USER\\B\\K" + QByteArray::number(i) + "]\n\"V\"=\"x\"\n";
    return text;
}

// A file at start-up is older than the file system's clock tick; reads trust a parse only then.
void settle()
{
    QThread::msleep(60);
}

TFormPinvale *createPage()
{
    ModulCreate(20, 20, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
    auto *form = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    if (!form || form->ComboBoxPing->count() == 0)
        std::abort();
    return form;
}

void freePage()
{
    ModulFree();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The same rewrite as a pick by hand: the file read, the section's keys replaced by
// the list in one pass over the bytes, and the file replaced as durably (temporary
// file, fsync, rename, directory fsync).
void writeDurably(const QString &path, const QByteArray &text)
{
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".ref"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0)
        std::abort();
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    (void)::fsync(dir);
    ::close(dir);
}

double pickReference(const QStringList &entries)
{
    QElapsedTimer t;
    t.start();
    const QByteArray text = platform::readFileSnapshot(iniPath()).data;
    const qsizetype header = text.indexOf("[PINGFavoriten]\n");
    const qsizetype body = header + 16;
    qsizetype end = text.indexOf("\n[", body);
    end = end < 0 ? text.size() : end + 1;
    QByteArray out = text.first(body);
    for (qsizetype i = 0; i < entries.size(); ++i)
        out += QByteArray::number(i) + '=' + entries[i].toUtf8() + '\n';
    out += text.sliced(end);
    writeDurably(iniPath(), out);
    return msSince(t);
}

// The least any page must do at creation: read and parse both files once, and fill a sorted list.
double creationReference()
{
    QElapsedTimer t;
    t.start();
    const platform::IniDocument doc = platform::IniDocument::parse(platform::readFileSnapshot(iniPath()).data);
    const platform::RegistryData reg = platform::RegistryData::parse(platform::readFileSnapshot(platform::RegistryFilePath()).data);
    if (!reg.find(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro")))
        std::abort();
    QStringList hosts;
    for (const QString &key : doc.keys(kFavourites))
        hosts << doc.value(kFavourites, key).value_or(QString());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(hosts.begin(), hosts.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QComboBox box;
    box.addItems(hosts);
    return msSince(t);
}

// The registry write by hand: the file read, the one value line replaced, written as durably.
double registryWriteReference(const QByteArray &value)
{
    QElapsedTimer t;
    t.start();
    const QString path = platform::RegistryFilePath();
    const QByteArray text = platform::readFileSnapshot(path).data;
    const qsizetype at = text.indexOf("\"LastKey\"=");
    const qsizetype end = text.indexOf('\n', at) + 1;
    writeDurably(path, text.first(at) + "\"LastKey\"=\"" + value + "\"\n" + text.sliced(end));
    return msSince(t);
}

double registryWrite(const QString &value)
{
    QElapsedTimer t;
    t.start();
    platform::Registry reg;
    if (!reg.OpenKey(kRegedit, true))
        std::abort();
    reg.WriteString(QStringLiteral("LastKey"), value);
    return msSince(t);
}

double viewerOpening()
{
    QElapsedTimer t;
    t.start();
    regedit::StartState start = regedit::loadStartState();
    regedit::RegeditWindow window(std::move(start.data), start.note);
    window.selectKey(start.lastKey);
    window.show();
    QApplication::processEvents();
    return msSince(t);
}

struct Times {
    std::vector<double> creation, creationRef, added, pick, pickRef, regWrite, regWriteRef, viewer;
};

void growthRun(int lines, Times &times)
{
    writeFile(iniPath(), settingsText(lines));
    writeFile(platform::RegistryFilePath(), registryText(lines));
    settle();
    times.creationRef.push_back(creationReference());
    QElapsedTimer t;
    t.start();
    TFormPinvale *form = createPage();
    times.creation.push_back(msSince(t));

    // Each operation where a session of the page meets it; the references after them,
    // so that their files are not new to the page.
    t.restart();
    form->ComboBoxPing->setCurrentIndex(0);
    emit form->ComboBoxPing->activated(0);
    times.pick.push_back(msSince(t));
    QStringList entries;
    for (int i = 0; i < form->ComboBoxPing->count(); ++i)
        entries << form->ComboBoxPing->itemText(i);

    t.restart();
    form->EditPing->setText(QStringLiteral("added-%1.example").arg(times.added.size()));
    form->HotSpeedButtonOK->click();
    times.added.push_back(msSince(t));
    times.regWrite.push_back(registryWrite(QStringLiteral("HKEY_CURRENT_USER\\B\\run%1").arg(times.regWrite.size())));
    freePage();

    times.pickRef.push_back(pickReference(entries));
    times.regWriteRef.push_back(registryWriteReference("HKEY_CURRENT_USER\\\\ref"));
    times.viewer.push_back(viewerOpening());
}

// VmHWM or VmRSS of this process, in bytes.
double statusBytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    std::abort();
}

// The process's RSS as the base, and its peak counted from now (Linux 4.0's clear_refs 5).
double resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        std::abort();
    refs.close();
    return statusBytes("VmRSS:");
}

// Settings at the limit: 1.9 million sections in 16 MiB, less the room that the added
// favourite needs when the pick writes it.
QByteArray settingsAtLimit()
{
    QByteArray text = settingsText(200);
    for (int i = 0; text.size() + 4096 < platform::kMaxStoredFileSize; ++i)
        text += "[s" + QByteArray::number(i) + "]\n";
    return text;
}

// 1.2 million keys in 14.9 MiB; for the viewer, 600 000 keys under one parent in 14.9 MiB.
QByteArray registryAtLimit(bool viewer)
{
    QByteArray text = registryText(7);
    text.replace("HKEY_CURRENT_USER\\\\B", viewer ? "HKEY_CURRENT_USER\\\\K" + QByteArray::number(300000, 36) : "HKEY_CURRENT_USER\\\\B");
    const int keys = viewer ? 600000 : 1200000;
    for (int i = 0; i < keys; ++i)
        text += viewer ? "[HKEY_CURRENT_USER\\K" + QByteArray::number(i, 36).rightJustified(4, '0') + "]\n"
                       : "[A\\" + QByteArray::number(i).rightJustified(8, '0') + "]\n";
    return text;
}

// One process of its own per file at the limit: "--limit ini|registry|viewer", the
// file's bytes waiting beside it as "<name>.big". Prints "op bytes" lines.
int limitChild(const QString &which)
{
    const QString big = which == u"ini" ? iniPath() : platform::RegistryFilePath();
    QElapsedTimer t;
    const auto report = [&t](const char *op, double base) {
        std::printf("%s %.0f %.1f\n", op, statusBytes("VmHWM:") - base, msSince(t));
        std::fflush(stdout);
    };
    // The base: everything loaded and made once, on small files.
    writeFile(iniPath(), settingsText(200));
    writeFile(platform::RegistryFilePath(), registryText(100));
    settle();
    if (which == u"viewer") {
        (void)viewerOpening();
        QFile::remove(big);
        QFile::rename(big + QStringLiteral(".big"), big);
        const double base = resetPeak();
        t.start();
        (void)viewerOpening();
        report("viewer-opening", base);
        return 0;
    }
    TFormPinvale *form = createPage();
    form->EditPing->setText(QStringLiteral("warm.example"));
    form->HotSpeedButtonOK->click();
    freePage();
    (void)registryWrite(QStringLiteral("warm"));
    QFile::remove(big);
    QFile::rename(big + QStringLiteral(".big"), big);
    settle();
    const double base = resetPeak();
    t.start();
    form = createPage();
    report("page-creation", base);
    if (which == u"ini") {
        (void)resetPeak();
        t.start();
        form->EditPing->setText(QStringLiteral("added.example"));
        form->HotSpeedButtonOK->click();
        report("favourite-added", base);
        (void)resetPeak();
        t.start();
        form->ComboBoxPing->setCurrentIndex(0);
        emit form->ComboBoxPing->activated(0);
        report("pick", base);
    } else {
        (void)resetPeak();
        t.start();
        (void)registryWrite(QStringLiteral("HKEY_CURRENT_USER\\at the limit"));
        report("registry-write", base);
    }
    freePage();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool child = argc == 3 && qstrcmp(argv[1], "--limit") == 0;
    QTemporaryDir config;
    if (!child)
        qputenv("LINTARO_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    SilentDialogs dialogs;
    const platform::ScopedService<platform::DialogService> installed(platform::dialogSeam(), dialogs);
    Dpi96 dpi;
    const platform::ScopedService<platform::DpiSource> dpiInstalled(platform::dpiSeam(), dpi);
    SilentLookups lookups;
    const platform::ScopedService<platform::LookupService> lookupInstalled(platform::lookupSeam(), lookups);
    if (child)
        return limitChild(QString::fromLatin1(argv[2]));

    std::printf("settings_bench: PINGINI.ini and registry.reg of 1 000 to 1 000 000 lines (one favourite in a\n"
                "hundred lines; registry keys of three lines); medians of 5 runs, each on freshly\n"
                "written files; config directory %s\n"
                "  creation: ModulCreate; its reference reads and parses both files and fills a sorted list\n"
                "  pick: one favourite picked (the section rewritten, fsync'd); its reference makes the same\n"
                "        rewrite by hand in one pass over the bytes and replaces the file as durably\n"
                "  added: a new host typed and Ping pressed (it joins the list; the lookup is a silent fake)\n"
                "  regwrite: Registry OpenKey + WriteString LastKey; its reference replaces that line by hand, as durably\n"
                "  viewer: the registry viewer's start state read, its window made, LastKey selected, shown\n",
                qPrintable(config.path()));
    const std::vector<int> sizes{1000, 10000, 100000, 1000000};
    std::map<std::string, std::vector<double>> series;
    for (const int lines : sizes) {
        Times times;
        const int runs = 5;
        for (int run = 0; run < runs; ++run)
            growthRun(lines, times);
        const double creation = median(times.creation), creationRef = median(times.creationRef);
        const double pick = median(times.pick), pickRef = median(times.pickRef);
        const double regWrite = median(times.regWrite), regWriteRef = median(times.regWriteRef);
        const double added = median(times.added), viewer = median(times.viewer);
        std::printf("%7d lines (%5.2f MiB ini, %5.2f MiB reg): creation %8.2f ms (ref %8.2f, x%5.2f)  pick %8.2f ms "
                    "(ref %8.2f, x%5.2f)  added %7.2f ms  regwrite %8.2f ms (ref %8.2f, x%5.2f)  viewer %8.2f ms\n",
                    lines, double(settingsText(lines).size()) / 1048576, double(registryText(lines).size()) / 1048576,
                    creation, creationRef, creation / creationRef, pick, pickRef, pick / pickRef, added, regWrite,
                    regWriteRef, regWrite / regWriteRef, viewer);
        std::fflush(stdout);
        series["creation"].push_back(creation);
        series["pick"].push_back(pick);
        series["added"].push_back(added);
        series["regwrite"].push_back(regWrite);
        series["viewer"].push_back(viewer);
    }
    double growth = 0;
    std::string worstGrowth;
    for (const auto &[op, ms] : series) {
        std::printf("growth per decade, %-9s", op.c_str());
        for (size_t i = 1; i < ms.size(); ++i) {
            const double g = ms[i] / ms[i - 1];
            std::printf("  %7d->%-7d x%5.2f", sizes[i - 1], sizes[i], g);
            if (g > growth) {
                growth = g;
                worstGrowth = op + " from " + std::to_string(sizes[i - 1]) + " to " + std::to_string(sizes[i]) + " lines";
            }
        }
        std::printf("\n");
    }

    // Each file at the limit in a process of its own, so that one measurement's heap
    // does not count in the next one's base.
    double memory = 0;
    std::string worstMemory;
    const struct { const char *which; QString path; QByteArray text; } limits[] = {
        {"ini", iniPath(), settingsAtLimit()},
        {"registry", platform::RegistryFilePath(), registryAtLimit(false)},
        {"viewer", platform::RegistryFilePath(), registryAtLimit(true)},
    };
    for (const auto &limit : limits) {
        writeFile(limit.path + QStringLiteral(".big"), limit.text);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--limit"), QString::fromLatin1(limit.which)});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            std::abort();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3)
                continue;
            const double perByte = parts[1].toDouble() / double(limit.text.size());
            std::printf("at the limit, %-8s file of %.2f MiB: %-15s %8.1f ms, peak %6.1f MiB above the base, %.2f per file byte\n",
                        limit.which, double(limit.text.size()) / 1048576, parts[0].constData(), parts[2].toDouble(),
                        parts[1].toDouble() / 1048576, perByte);
            if (perByte > memory) {
                memory = perByte;
                worstMemory = parts[0].toStdString() + " on the " + limit.which + " file";
            }
        }
        std::fflush(stdout);
    }
    std::printf("settings growth per decade: %.2f (target <= 12; worst: %s)\n", growth, worstGrowth.c_str());
    std::printf("settings memory per file byte: %.2f (target <= 8; worst: %s)\n", memory, worstMemory.c_str());
    return 0;
}
