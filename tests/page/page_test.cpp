/*
 * Drives a form through its widgets and through ModulCreate and ModulFree, then compares the
 * places where one value shows up: the field's text, the Ping component's property and the key in
 * PINGINI.ini. A test that needs stored values calls writeIni() before create(), because they are
 * taken over while the page is created. A test that needs a second page calls ModulFree() first,
 * so the new page starts from what the old one left in the file. Other tests pin down texts,
 * geometry, tab order and accessible names, and the last one covers a creation that yields no
 * page.
 */
#include "page_fixture.h"

#include "files/inifile.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QTest>
#include <cstdio>

using namespace pagetest;

namespace {

using Page = PageFixture;

QString ini(const QString &section, const QString &key)
{
    return platform::IniFile("PINGINI.ini").ReadString(section, key, "<none>");
}

TEST_F(Page, FirstStartWithoutAFileUsesTheDefaultsAndWritesOnlyTheTabSheet)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditPing->text(), "");
    EXPECT_FALSE(page->HotSpeedButtonOK->isEnabled());
    EXPECT_EQ(page->ComboBoxPing->count(), 0);
    EXPECT_EQ(page->Edit1->text(), "56");
    EXPECT_EQ(page->Edit2->text(), "4000");
    EXPECT_EQ(page->Edit3->text(), "64");
    EXPECT_EQ(page->Ping->Size(), 56);
    EXPECT_EQ(page->Ping->Timeout(), 4000);
    EXPECT_EQ(page->Ping->TTL(), 64);
    // The empty host field is not passed on at creation: the component still holds its own address
    // while EditPing shows nothing.
    EXPECT_EQ(page->Ping->Address(), "abc");
    // Comparing the whole file also catches a default number that loading wrote back by mistake;
    // trimmed() forgives only whitespace at the two ends.
    EXPECT_EQ(readIni().trimmed(), "[TABSHEET]\nAKTIV=TabSheetPing");
}

// One input line with its three expected effects. They are separate because they can disagree:
// "SIZE=abc" shows 56, gives the component 56 and leaves abc in the file.
struct StoredNumber {
    QByteArray stored;   // the line under [PING], empty = none
    QString shown;
    int32_t size;
    QString storedAfter; // SIZE in the file after creation
};

// GoogleTest finds this overload through the argument's namespace and prints the stored line with
// it; otherwise a failing row would appear as raw bytes. It has to stay in the same namespace as
// StoredNumber.
void PrintTo(const StoredNumber &c, std::ostream *os)
{
    *os << '"' << c.stored.constData() << '"';
}

class StoredNumbers : public PageFixture, public ::testing::WithParamInterface<StoredNumber> {};

TEST_P(StoredNumbers, LoadIntoFieldAndComponent)
{
    const StoredNumber c = GetParam();
    // The row's line lands directly under its section header, and the file must exist before
    // create() reads it.
    writeIni("[PING]\n" + c.stored + "\n");
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Edit1->text(), c.shown);
    EXPECT_EQ(page->Ping->Size(), c.size);
    EXPECT_EQ(ini("PING", "SIZE"), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredNumbers,
    ::testing::Values(StoredNumber{"SIZE=+100", "100", 100, "100"}, // a changed text is written back
                      StoredNumber{"SIZE=abc", "56", 56, "abc"},    // no integer: default, nothing written
                      StoredNumber{"SIZE=", "56", 56, ""},
                      StoredNumber{"size=0", "0", 0, "0"},
                      StoredNumber{"SIZE=-7", "-7", -7, "-7"},
                      StoredNumber{"SIZE=99999999999", "56", 56, "99999999999"},
                      StoredNumber{"SIZE=56", "56", 56, "56"}));

TEST_F(Page, TypedNumbersAreStoredAsTypedAndFallBackForTheComponent)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    page->Edit1->setFocus();
    // With the old text selected, the typed keys replace "56" instead of being added to it.
    page->Edit1->selectAll();
    QTest::keyClicks(page->Edit1, "12a");
    EXPECT_EQ(page->Edit1->text(), "12a");
    // The text was "12" one key earlier, yet the component ends at the default 56: text that is no
    // integer falls back to the default, not to the last usable number.
    EXPECT_EQ(page->Ping->Size(), 56);
    EXPECT_EQ(ini("PING", "SIZE"), "12a");

    // Emptying this field makes the page put "1" in its place, and the corrected text goes on to
    // the component and the file. Edit1 above keeps its unusable text instead.
    page->Edit2->clear();
    EXPECT_EQ(page->Edit2->text(), "1");
    EXPECT_EQ(page->Ping->Timeout(), 1);
    EXPECT_EQ(ini("PING", "TIMEOUT"), "1");

    page->Edit3->setText("300");
    EXPECT_EQ(page->Ping->TTL(), 300) << "the page puts no bounds on the numbers";
    ModulFree();

    // The new page reads back what the first one stored. "12a" is no integer, so the field shows
    // 56 again, while 1 and 300 come back unchanged.
    page = create();
    EXPECT_EQ(page->Edit1->text(), "56");
    EXPECT_EQ(page->Edit2->text(), "1");
    EXPECT_EQ(page->Edit3->text(), "300");
}

TEST_F(Page, ArrowsStepFromTheFieldsWithinTheirLimits)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    struct Row {
        platform::TUpDown *upDown;
        QLineEdit *edit;
        QString start;
        bool up;
        QString after;
    };
    // The rows share one page and run in order. The steps are 1, 100 and 2: 56 to 57, 4000 to
    // 4100, 64 to 66. A step past a limit stops on it, so 50 less 100 gives 1, and 32767 stays
    // where it is.
    for (const Row &row : {Row{page->UpDown9, page->Edit1, "56", true, "57"},
                           Row{page->UpDown10, page->Edit2, "4000", true, "4100"},
                           Row{page->UpDown11, page->Edit3, "64", true, "66"},
                           Row{page->UpDown9, page->Edit1, "32767", true, "32767"},
                           Row{page->UpDown10, page->Edit2, "1", false, "1"},
                           Row{page->UpDown10, page->Edit2, "50", false, "1"}}) {
        SCOPED_TRACE(row.upDown->objectName().toStdString() + " from " + row.start.toStdString());
        // The text is set first because the step must start from what the field shows, even if the
        // arrows last stood at another number.
        row.edit->setText(row.start);
        row.upDown->Step(row.up);
        EXPECT_EQ(row.edit->text(), row.after);
    }
    // Left over from the fourth row, as the key below is from the last one: a step has to reach
    // the component and the file, not just the text.
    EXPECT_EQ(page->Ping->Size(), 32767);
    EXPECT_EQ(ini("PING", "TIMEOUT"), "1");
}

TEST_F(Page, FavouritesLoadInAnyKeyOrderAndAPickRenumbersThem)
{
    // The keys are out of order on purpose: words, a number, a repeated 7, one with a space, and
    // one with an empty value.
    writeIni("[PING]\nValue=typed.example\n[PINGFavoriten]\nzeta=b.example\n7=A.example\n7=ignored\n"
             "x y=b.example\nempty=\n");
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    QStringList items;
    for (int i = 0; i < page->ComboBoxPing->count(); ++i)
        items << page->ComboBoxPing->itemText(i);
    // The order is that of the values, not of the file, where b.example comes first. Of the two
    // lines with key 7 the first one counts, while the same host under two different keys is
    // listed twice.
    EXPECT_EQ(items, (QStringList{"", "A.example", "b.example", "b.example"}));
    EXPECT_EQ(page->EditPing->text(), "typed.example");
    EXPECT_TRUE(page->HotSpeedButtonOK->isEnabled());

    page->ComboBoxPing->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which QComboBox reserves for a choice by the
    // user, so the test emits it itself.
    emit page->ComboBoxPing->activated(1);
    EXPECT_EQ(page->EditPing->text(), "A.example");
    EXPECT_EQ(ini("PING", "Value"), "typed.example") << "only a key release stores the host";
    // The pick rewrote the section with the list positions 0 to 3 as keys, and old keys such as
    // zeta must be gone, or the next load would list their hosts twice.
    const QByteArray file = readIni();
    EXPECT_TRUE(file.contains("[PINGFavoriten]\n0=\n1=A.example\n2=b.example\n3=b.example\n")) << file.constData();
    EXPECT_FALSE(file.contains("zeta"));

    page->EditPing->setFocus();
    // keyClicks() sends a press and a release, and that release stores the host, which neither
    // loading nor the pick had done.
    QTest::keyClicks(page->EditPing, "X");
    EXPECT_EQ(page->EditPing->text(), "A.exampleX");
    EXPECT_EQ(ini("PING", "Value"), "A.exampleX");
}

TEST_F(Page, APingAddsItsHostToTheFavouritesWithoutPickingIt)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->ComboBoxPing->count(), 0);
    page->EditPing->setText("127.0.0.1");
    page->HotSpeedButtonOK->click();
    EXPECT_EQ(page->ComboBoxPing->count(), 1);
    EXPECT_EQ(page->ComboBoxPing->itemText(0), "127.0.0.1");
    // A QComboBox normally selects the first item put into an empty list, so the count alone would
    // not show whether the page prevents that.
    EXPECT_EQ(page->ComboBoxPing->currentIndex(), -1) << "the list shows nothing until the user picks";
    page->HotSpeedButtonOK->click();
    EXPECT_EQ(page->ComboBoxPing->count(), 1) << "a host already there is not added again";
}

TEST_F(Page, ABlankHostEnablesPingAnEmptyOneDoesNot)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    // A single space counts as a host: the button depends on the text being empty, and nothing is
    // trimmed first.
    page->EditPing->setText(" ");
    EXPECT_TRUE(page->HotSpeedButtonOK->isEnabled());
    page->EditPing->setText("");
    EXPECT_FALSE(page->HotSpeedButtonOK->isEnabled());
}

TEST_F(Page, APageThatDoesNotApplyNeverTouchesTheSettingsFile)
{
    // The page object is still created for an OsType that the mask leaves out; only its state says
    // that it does not apply.
    TFormPinvale *page = create(1, /*mask*/ 3, /*osType*/ 3);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(ModuleState.PageApplicable);
    EXPECT_FALSE(QFile::exists(iniPath()));
    // Loading is skipped, so the field keeps its design text, whereas an applicable page without a
    // file shows an empty host.
    EXPECT_EQ(page->EditPing->text(), QString::fromLatin1(TFormPinvale::DesignHost));
    EXPECT_EQ(page->Edit1->text(), "56");
    // The casts give the braced list a single element type, without which the loop could not
    // deduce one.
    for (QWidget *w : {(QWidget *)page->EditPing, (QWidget *)page->ComboBoxPing, (QWidget *)page->Edit1,
                       (QWidget *)page->UpDown9, (QWidget *)page->MemoPing, (QWidget *)page->HotSpeedButtonOK})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(page->HotSpeedButtonInfo->isEnabled());
}

TEST_F(Page, LanguageStepSetsLabelsAndButtonCaptions)
{
    // Only 1 selects English; 0, 2 and -1 all have to give German, so an unknown number is no
    // error.
    for (int32_t lang : {1, 0, 2, -1}) {
        SCOPED_TRACE(lang);
        TFormPinvale *page = create(lang);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Label28->text(), lang == 1 ? "Packetsize:" : QString::fromUtf8("Packetgröße:"));
        EXPECT_EQ(page->Label13->text(), lang == 1 ? "Favorites" : "Favoriten");
        EXPECT_EQ(page->HotSpeedButtonOK->Caption(), "&Ping");
        EXPECT_EQ(page->HotSpeedButtonUndo->Caption(), "&Cancel");
        EXPECT_EQ(page->Label4->text(), "Host");
        ModulFree();
    }
}

TEST_F(Page, LayoutAndTabOrder)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(292, 433));
    EXPECT_EQ(page->HotSpeedButtonOK->geometry(), QRect(16, 381, 80, 36));
    EXPECT_EQ(page->HotSpeedButtonUndo->geometry(), QRect(104, 381, 80, 36));
    // 428 and 5 add up to the page's height of 433, so this border lies flush with the lower edge.
    EXPECT_EQ(page->PanelBottomBorder->geometry(), QRect(0, 428, 292, 5));
    EXPECT_EQ(page->PanelLeftBorder->height(), 423);
    EXPECT_EQ(page->MemoHelpD->height(), 65);
    EXPECT_EQ(page->ComboBoxPing->geometry(), QRect(72, 107, 193, 21));
    EXPECT_EQ(page->EditPing->geometry(), QRect(72, 140, 193, 19));
    EXPECT_EQ(page->MemoPing->geometry(), QRect(16, 168, 257, 129));
    EXPECT_EQ(page->UpDown10->geometry(), QRect(145, 338, 15, 19));
    EXPECT_EQ(page->EditPing->palette().color(QPalette::Base), QColor(237, 242, 252));
    EXPECT_EQ(page->ComboBoxPing->isEditable(), false);
    EXPECT_EQ(page->focusWidget(), page->ComboBoxPing) << "the page opens in its favourites";

    QStringList chain;
    QWidget *w = page->UpDown11;
    for (int i = 0; i < 9; ++i, w = w->nextInFocusChain()) {
        // The focus chain is a ring that also runs through inner widgets such as an editor's
        // viewport. Whatever is not a direct child of the page, or is not reached with Tab, is
        // passed over, so the nine names are the page's own tab stops.
        while (w->parentWidget() != page || !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        chain << w->objectName();
    }
    EXPECT_EQ(chain, (QStringList{"UpDown11", "MemoPing", "ComboBoxPing", "EditPing", "Edit3", "Edit1", "Edit2",
                                  "UpDown9", "UpDown10"}));
}

// What a screen reader says for each control, through Qt's accessibility interface.
TEST_F(Page, EveryControlThatTakesFocusAndEveryButtonHasANameInThePagesLanguage)
{
    struct Named {
        const char *control, *english, *german;
    };
    // The first column is the object name used to find the control. The German texts contain UTF-8
    // letters and must be converted with fromUtf8() before they are compared.
    const Named names[] = {
        {"ComboBoxPing", "Favorites", "Favoriten"},
        {"EditPing", "Host", "Host"},
        {"MemoPing", "Log", "Protokoll"},
        {"Edit1", "Packetsize:", "Packetgröße:"},
        {"Edit2", "Timeout:", "Timeout:"},
        {"Edit3", "TTL:", "TTL:"},
        {"UpDown9", "Arrows for Packetsize", "Pfeile für Packetgröße"},
        {"UpDown10", "Arrows for Timeout", "Pfeile für Timeout"},
        {"UpDown11", "Arrows for TTL", "Pfeile für TTL"},
        {"HotSpeedButtonOK", "Ping", "Ping"},
        {"HotSpeedButtonUndo", "Cancel", "Cancel"},
        {"HotSpeedButtonInfo", "Info", "Info"},
        {"HotSpeedButtonRegistry", "Registry lookup", "In der Registry nachschlagen"},
        {"MemoHelpUS", "Help", "Hilfe"},
        {"MemoHelpD", "Help", "Hilfe"},
    };
    for (int32_t lang : {1, 0}) {
        SCOPED_TRACE(lang);
        TFormPinvale *page = create(lang);
        ASSERT_NE(page, nullptr);
        // A widget may have no accessible interface; the marker text then fails the comparison
        // with the table instead of dereferencing null.
        auto said = [](QWidget *w, QAccessible::Text kind) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            return a ? a->text(kind) : QStringLiteral("<no interface>");
        };
        // The printed table is for reading in the test's output; nothing checks it.
        std::printf("%-24s %-30s %s\n", "control", "name", "description");
        for (const Named &n : names) {
            auto *w = page->findChild<QWidget *>(n.control);
            ASSERT_NE(w, nullptr) << n.control;
            EXPECT_EQ(said(w, QAccessible::Name), QString::fromUtf8(lang == 1 ? n.english : n.german)) << n.control;
            std::printf("%-24s %-30s %s\n", n.control, qPrintable(said(w, QAccessible::Name)),
                        qPrintable(said(w, QAccessible::Description)));
        }
        // Whatever else comes to the page: a control the keyboard reaches or a button is named too.
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // The cast brings in buttons that Tab does not stop at, which the focus policy alone
            // would leave out.
            if ((w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton *>(w)) {
                EXPECT_FALSE(said(w, QAccessible::Name).isEmpty()) << w->objectName().toStdString() << " " << w->metaObject()->className();
            }
        }
        // The open list is a widget of its own with its own interface, so naming the combo box
        // does not name it.
        EXPECT_EQ(said(page->ComboBoxPing->view(), QAccessible::Name), page->Label13->text()) << "the open list";
        // The pictures are described by their hints.
        EXPECT_EQ(said(page->HotSpeedButtonInfo, QAccessible::Description), page->HotSpeedButtonInfo->toolTip());
        // Without this, an empty hint and an empty description would match each other above and
        // pass.
        EXPECT_FALSE(page->HotSpeedButtonInfo->toolTip().isEmpty());
        ModulFree();
    }
}

TEST_F(Page, NoEchoServiceMeansNoPage)
{
    // Has to be set before creation, which is where the missing echo service must be noticed.
    echo.createResult = platform::INVALID_HANDLE_VALUE;
    // Called directly instead of through create(), because the return value 0 is what is being
    // tested.
    EXPECT_EQ(ModulCreate(0, 0, 292, 433, 3, 1, "IP-Ping", "", 4, 731), 0);
    EXPECT_EQ(ModuleState.PageInstance, nullptr);
    // Freeing is allowed when no page was created, and it still reports 1.
    EXPECT_EQ(ModulFree(), 1);
}

} // namespace
