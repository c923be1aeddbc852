// Hostile input through the page: odd host texts and broken or unwritable settings
// and registry files. Each gets a clear error or a sane default, and nothing stored is lost.
#include "tests/page/page_fixture.h"

#include "platform/configdir.h"
#include "platform/inifile.h"
#include "platform/registry.h"

#include <QKeyEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <functional>
#include <unistd.h>

using namespace pagetest;

namespace {

const QByteArray kStored = "[PING]\nValue=old.example\nSIZE=100\n[PINGFavoriten]\n0=kept.example\n";

QString stored(const QString &section, const QString &key)
{
    return platform::IniFile("PINGINI.ini").ReadString(section, key, "<none>");
}

QStringList storedFavourites()
{
    platform::IniFile ini("PINGINI.ini");
    QStringList values;
    for (const QString &key : ini.ReadSection("PINGFavoriten"))
        values << ini.ReadString("PINGFavoriten", key, {});
    return values;
}

void releaseKey(QWidget *w)
{
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(w, &release);
}

// Root ignores permission bits; the immutable flag binds root as well.
class Immutable {
public:
    explicit Immutable(QString path) : path_(std::move(path))
    {
        ok_ = QProcess::execute("chattr", {"+i", path_}) == 0;
    }
    ~Immutable()
    {
        if (ok_)
            QProcess::execute("chattr", {"-i", path_});
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

struct HostCase {
    const char *name;
    QString text;
};

void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileHost : public PageFixture, public ::testing::WithParamInterface<HostCase> {};

// Typed, pinged, saved as a favourite: stored exactly, or refused with a message and the old kept.
TEST_P(HostileHost, IsStoredExactlyOrRefusedAndLosesNothing)
{
    const HostCase c = GetParam();
    writeIni(kStored);
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();

    page->EditPing->setText(c.text);
    const QString host = page->EditPing->text(); // the edit may cut what it cannot hold
    releaseKey(page->EditPing);
    if (dialogs.messages.isEmpty()) {
        EXPECT_EQ(stored("PING", "Value"), host);
    } else {
        EXPECT_TRUE(dialogs.messages.last().startsWith("Unable to write to ")) << dialogs.messages.last().toStdString();
        EXPECT_EQ(stored("PING", "Value"), "old.example");
    }

    QString error;
    try {
        ModulSaveChanges();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(page->MemoPing->toPlainText().isEmpty());
    QString firstLine = "Resolving host '" + host + "'";
    firstLine.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'); // the log's line ends
    EXPECT_TRUE(page->MemoPing->toPlainText().startsWith(firstLine));
    if (!error.isEmpty()) {
        EXPECT_TRUE(error.startsWith(host)) << error.left(200).toStdString();
    }

    const int at = page->ComboBoxPing->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(at, 0) << "the OK action adds the host to the favourites";
    const qsizetype before = dialogs.messages.size();
    page->ComboBoxPing->setCurrentIndex(at);
    emit page->ComboBoxPing->activated(at);
    const QStringList favourites = storedFavourites();
    if (dialogs.messages.size() == before) {
        EXPECT_EQ(favourites.size(), 2);
        EXPECT_TRUE(favourites.contains(host));
    } else {
        EXPECT_TRUE(dialogs.messages.last().startsWith("Unable to write to ")) << dialogs.messages.last().toStdString();
    }
    EXPECT_TRUE(favourites.contains("kept.example")) << favourites.join('|').toStdString();
    EXPECT_EQ(stored("PING", "SIZE"), "100");
}

QString nul()
{
    return QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x.invalid");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileHost,
    ::testing::Values(HostCase{"FormatSpecifiers", "%s%n%d%x%1%2%%"},
                      HostCase{"SeventyThousandCharacters", QString(70000, u'a')},
                      HostCase{"ControlCharacters", QStringLiteral("a\tb\x01\x1b[2Jc\x7f")},
                      HostCase{"LineBreaks", QStringLiteral("evil\n[PING]\nSIZE=1\r\n")},
                      HostCase{"EmbeddedNul", nul()},
                      HostCase{"OnlyBlanks", "   "},
                      HostCase{"NonAscii", QStringLiteral("bücher.Ω.例え.invalid")},
                      HostCase{"IniSyntax", "[x]=;#"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
