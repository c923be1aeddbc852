// Files copied from the Windows program through the page: Windows-1252 text, CRLF,
// comments, a byte order mark, registry deletion lines. What the page does not change
// keeps every byte; what it shows is the text the bytes meant.
#include "page_fixture.h"

#include "regeditwindow.h"
#include "files/registry.h"

#include <QKeyEvent>
#include <QTableWidget>

using namespace pagetest;

namespace {

using StoredBytes = PageFixture;

// The marker keeps a missing file from passing for an empty one in a comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(platform::ConfigDir());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QStringList items(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

TEST_F(StoredBytes, AWindows1252FavouriteIsShownPingedAndKeptByteForByte)
{
    // In Windows-1252 the single byte FC is ü. Followed by a plain letter it is not valid UTF-8,
    // so the page can show "Müller-PC" only by reading the old encoding.
    const QByteArray head = "; copied from Windows\r\n[PING]\r\nValue=M\xFCller-PC\r\n[PINGFavoriten]\r\n";
    writeIni(head + "0=M\xFCller-PC\r\n1=b.example\r\n");
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditPing->text(), QStringLiteral("Müller-PC"));
    // The box sorts its entries: b.example comes first although it is stored second. As a capital
    // M has a lower code than b, the expected order is one that ignores case.
    EXPECT_EQ(items(page->ComboBoxPing), (QStringList{"b.example", QStringLiteral("Müller-PC")}));

    page->ComboBoxPing->setCurrentIndex(0);
    emit page->ComboBoxPing->activated(0);
    // Picking an entry writes the list back in the order shown, so the values of keys 0 and 1
    // change places. The ü returns as the byte FC, the comment and the [PING] section stay as they
    // were, and the [TABSHEET] section added at the end takes the file's CRLF line ends.
    const QByteArray picked = head + "0=b.example\r\n1=M\xFCller-PC\r\n\r\n[TABSHEET]\r\nAKTIV=TabSheetPing\r\n";
    EXPECT_EQ(readIni(), picked);

    page->ComboBoxPing->setCurrentIndex(1);
    emit page->ComboBoxPing->activated(1);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(page->EditPing, &release);
    EXPECT_EQ(readIni(), picked) << "the host and the list hold the same text: no byte changes";

    page->HotSpeedButtonOK->click();
    EXPECT_TRUE(page->MemoPing->toPlainText().startsWith(QStringLiteral("Resolving host 'Müller-PC'")));
    ASSERT_FALSE(lookup.requests.empty());
    // The lookup gets the name in UTF-8, where ü is the two bytes C3 BC, and not the stored byte
    // FC.
    EXPECT_EQ(lookup.last().name, "M\xC3\xBCller-PC");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(StoredBytes, AByteOrderMarkHidesNoSection)
{
    // Were the three bytes of the mark taken as part of the first line, that line would not begin
    // with a bracket, and the host and size below it would be lost.
    writeIni("\xEF\xBB\xBF[PING]\nValue=bom.example\nSIZE=100\n");
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditPing->text(), "bom.example");
    EXPECT_EQ(page->Edit1->text(), "100");
    // The mark stays in front, and the added section ends its lines with LF as the rest of this
    // file does.
    EXPECT_EQ(readIni(), "\xEF\xBB\xBF[PING]\nValue=bom.example\nSIZE=100\n\n[TABSHEET]\nAKTIV=TabSheetPing\n");
}

TEST_F(StoredBytes, TheRegistryLookupChangesOneValueAndTheViewerOpensAtThePagesKey)
{
    // In this format "Old"=- deletes a value and a header beginning with [- deletes a key. The
    // page must keep both lines, while the viewer has to act on them.
    const QByteArray kept = "REGEDIT4\r\n\r\n; by hand\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"Name\"=\"M\xFCller\"\r\n"
                            "\"Old\"=-\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Gone]\r\n";
    writeFile(platform::RegistryFilePath(), kept);
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    const QByteArray created = kept + "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\r\n";
    EXPECT_EQ(readFile(platform::RegistryFilePath()), created) << "creating the page's key made it exist";

    page->HotSpeedButtonRegistry->click();
    ASSERT_EQ(shell.started.size(), 1);
    // The click adds one section and leaves all before it alone. Backslashes are doubled inside
    // the quoted value but not in the header, and the C++ literal doubles each of them once more.
    EXPECT_EQ(readFile(platform::RegistryFilePath()),
              created + "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit]\r\n"
                        "\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\\\\Morvane\\\\Lintaro\"\r\n");

    // Reads back the file the click has just written, so LastKey travels from the page to the
    // viewer by way of the registry file.
    const regedit::StartState start = regedit::loadStartState();
    EXPECT_TRUE(start.note.isEmpty()) << start.note.toStdString();
    regedit::RegeditWindow viewer(start.data, start.note);
    // The page's key was created under "SOFTWARE" while LastKey says "Software". Both must lead to
    // the same key, shown with the spelling of the first key in the file.
    EXPECT_EQ(viewer.selectKey(start.lastKey), "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro")
        << "spelled as the tree shows it";
    // For a key that is not there, the selection stops at the nearest parent that is.
    EXPECT_EQ(viewer.selectKey("HKEY_CURRENT_USER\\Software\\Gone"), "HKEY_CURRENT_USER\\Software")
        << "a deleted key is not shown";
    viewer.selectKey("HKEY_CURRENT_USER\\Software\\Other");
    // The key has two lines, "Name" and the deletion of "Old", so a single row is left. Its third
    // column shows the byte FC as ü.
    ASSERT_EQ(viewer.valueTable()->rowCount(), 1) << "a deleted value is not shown";
    EXPECT_EQ(viewer.valueTable()->item(0, 2)->text(), QStringLiteral("Müller"));
}

} // namespace
