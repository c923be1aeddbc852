/*
 * Tests the page through the module's exports: whether it applies to an OS, its language, its
 * scaling and anchors, its window states, and the reload of its texts when shown. A test prepares
 * the registry file or the DPI first, then creates the page and checks its widgets together with
 * the shared ModuleState. That state outlives a single page, so the fixture frees the module after
 * each test. Dialogs are recorded, which lets a test check both the messages it expects and the
 * absence of others.
 */
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "files/configdir.h"
#include "fakes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStyleOption>
#include <gtest/gtest.h>

using testsupport::CleanConfigDir;
using testsupport::FakeDialogs;
using testsupport::FakeDpi;

namespace {

// Replaces the whole registry file with one key and at most one value. An empty argument leaves
// the key without a value, which is how the absent case is made. Call it before createPage(),
// since the value is read while the page is created.
void writeRegistry(const QByteArray &bsControlLine)
{
    QDir().mkpath(platform::ConfigDir());
    QFile file(platform::ConfigDir() + "/registry.reg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n";
    if (!bsControlLine.isEmpty())
        text += bsControlLine + "\n";
    file.write(text);
}

TFormPinvale *createPage(int32_t osType, uint32_t mask, int32_t lang = 1)
{
    ModulCreate(10, 10, 292, 433, osType, lang, "IP-Ping", "hint", mask, 731);
    // Creation reports through ModuleState, so the page is fetched from there; the cast gives null
    // if there is none, which the tests assert on before using it.
    return qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
}

struct Fixture : ::testing::Test {
    CleanConfigDir config;
    FakeDialogs dialogs;
    FakeDpi dpi{96};
    // Runs before the members are destroyed, so the module is freed while the fake dialogs and DPI
    // are still installed.
    void TearDown() override { ModulFree(); }
};

struct ApplicabilityCase {
    int32_t osType;
    uint32_t mask;
    QByteArray bsControl; // registry line, empty = absent
    // The bit for OS types 1 to 18 is 1 << (osType - 1): 3 gives 4, 13 gives 4096 and 18 gives
    // 131072. Types outside that range, such as 0, 19 and -1, give 0.
    uint32_t osBit;
    bool applicable;
};

void PrintTo(const ApplicabilityCase &c, std::ostream *os)
{
    *os << "os" << c.osType << "_mask" << c.mask << "_bs" << (c.bsControl.isEmpty() ? "absent" : c.bsControl.right(1).constData());
}

class Applicability : public Fixture, public ::testing::WithParamInterface<ApplicabilityCase> {};

// A page that does not apply is still created and stays enabled as a window, with its title, help,
// info and registry controls usable. What gets disabled is the controls that act on the system.
TEST_P(Applicability, DecidesOsBitApplicabilityAndEnabledControls)
{
    const ApplicabilityCase c = GetParam();
    // Has to come before the page is created, because the decision is made during creation.
    writeRegistry(c.bsControl);
    TFormPinvale *page = createPage(c.osType, c.mask);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ModuleState.OsBit, c.osBit);
    EXPECT_EQ(ModuleState.PageApplicable, c.applicable);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();

    for (QWidget *always : {(QWidget *)page->StaticTextTitle, (QWidget *)page->MemoHelpD,
                            (QWidget *)page->MemoHelpUS, (QWidget *)page->HotSpeedButtonInfo,
                            (QWidget *)page->HotSpeedButtonRegistry})
        EXPECT_TRUE(always->isEnabled()) << always->objectName().toStdString();
    // Checked in one direction only: OK must be off on a page that does not apply, but may also be
    // off on one that does, for instance while no address is entered.
    EXPECT_TRUE(c.applicable || !page->HotSpeedButtonOK->isEnabled());
    EXPECT_EQ(page->HotSpeedButtonUndo->isEnabled(), c.applicable);
    EXPECT_EQ(page->PanelLeftBorder->isEnabled(), c.applicable);
    EXPECT_TRUE(page->isEnabled());
}

// A page applies when its mask contains the OS bit or when BSControl is 0. For OS 3 the bit is 4,
// so mask 3 (bits 1 and 2) fails, and a BSControl of 1 does not change that, while 0 does. With OS
// 19 the bit is 0, so even a full mask cannot match. The lower-case spelling shows that the value
// name is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Table, Applicability,
    ::testing::Values(ApplicabilityCase{3, 4, "", 4, true},
                      ApplicabilityCase{3, 3, "", 4, false},
                      ApplicabilityCase{3, 3, "\"BSControl\"=dword:00000001", 4, false},
                      ApplicabilityCase{3, 3, "\"BSControl\"=dword:00000000", 4, true},
                      ApplicabilityCase{1, 1, "", 1, true},
                      ApplicabilityCase{13, 4096, "", 4096, true},
                      ApplicabilityCase{18, 131072, "", 131072, true},
                      ApplicabilityCase{0, 0xFFFFFFFF, "", 0, false},
                      ApplicabilityCase{19, 0xFFFFFFFF, "", 0, false},
                      ApplicabilityCase{-1, 0xFFFFFFFF, "", 0, false},
                      ApplicabilityCase{19, 0xFFFFFFFF, "\"bscontrol\"=dword:00000000", 0, true},
                      ApplicabilityCase{-1, 0, "\"BSControl\"=dword:00000000", 0, true}));

// BSControl is written here as a string where a dword is expected. The read fails, its error is
// shown once, and the page still exists.
TEST_F(Fixture, BSControlOfTheWrongTypeStopsTheCreationStepWithTheRegistryError)
{
    writeRegistry("\"BSControl\"=\"0\"");
    ModuleState.PageApplicable = false;
    // A value that no OS type produces, since it is not a power of two. Finding it unchanged
    // proves that the bit was not computed.
    ModuleState.OsBit = 12345;
    TFormPinvale *page = createPage(3, 3);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Invalid data type for 'BSControl'");
    EXPECT_FALSE(ModuleState.PageApplicable);
    EXPECT_EQ(ModuleState.OsBit, 12345u) << "the steps after the read must not run";
}

struct LanguageCase {
    int32_t lang;
    bool english;
};

void PrintTo(const LanguageCase &c, std::ostream *os)
{
    *os << "lang" << c.lang;
}

class Language : public Fixture, public ::testing::WithParamInterface<LanguageCase> {};

// Language 1 is English and every other code tested, including -1, falls back to German. Both help
// boxes exist in either case and just their visibility changes.
TEST_P(Language, SwitchesHintsMenuAndHelpBox)
{
    const LanguageCase c = GetParam();
    TFormPinvale *page = createPage(3, 4, c.lang);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ModuleState.LanguageId, c.lang);
    EXPECT_EQ(page->MemoHelpUS->isVisible(), c.english);
    EXPECT_EQ(page->MemoHelpD->isVisible(), !c.english);
    if (c.english) {
        EXPECT_EQ(page->HotSpeedButtonUndo->Hint(), "Restore defaults");
        EXPECT_EQ(page->HotSpeedButtonOK->Hint(), "Changes will be saved immediately");
        EXPECT_EQ(page->HotSpeedButtonRegistry->Hint(), "Registry Lookup");
        EXPECT_EQ(page->HotSpeedButtonInfo->Hint(), "Valid to ...");
        EXPECT_EQ(page->HotSpeedButtonInfo->Hint().size(), 12);
        EXPECT_EQ(page->Fensterwechseln1->text(), "Change Window");
    } else {
        EXPECT_EQ(page->HotSpeedButtonUndo->Hint(), "Setzt alles wieder auf die Standartwerte");
        EXPECT_EQ(page->HotSpeedButtonOK->Hint(), QString::fromUtf8("Änderungen werden gespeichert"));
        EXPECT_EQ(page->HotSpeedButtonRegistry->Hint(), "Wert in der Registry nachschlagen");
        EXPECT_EQ(page->HotSpeedButtonInfo->Hint(), QString::fromUtf8("Gültig für ... "));
        // The trailing space counts: 6 + 1 + 3 + 1 + 3 + 1 = 15, with each umlaut as one
        // character.
        EXPECT_EQ(page->HotSpeedButtonInfo->Hint().size(), 15);
        EXPECT_EQ(page->Fensterwechseln1->text(), "Fenster wechseln");
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, Language,
                         ::testing::Values(LanguageCase{1, true}, LanguageCase{0, false}, LanguageCase{2, false},
                                           LanguageCase{-1, false}));

// Converts a layout length to the pixels expected at a DPI, rounding to the nearest. The page
// shrinks as the DPI grows: 292 at 120 DPI is (28032 + 60) / 120 = 234, and at 192 it is 146. At
// 96 the value is unchanged.
int scaledBy(int value, int dpi)
{
    return (value * 96 + dpi / 2) / dpi;
}

// Every control of the page lies inside its client area.
void expectControlsInside(QWidget *page)
{
    // Direct children only, because geometry() is relative to the parent and deeper widgets would
    // be measured against the wrong rectangle.
    for (QWidget *control : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (control->isWindow())
            continue; // the menu
        EXPECT_TRUE(page->rect().contains(control->geometry()))
            << control->objectName().toStdString() << " at " << control->geometry().x() << ","
            << control->geometry().y() << " " << control->width() << "x" << control->height() << " in "
            << page->width() << "x" << page->height();
    }
}

// The columns of area that hold a dark, opaque pixel: where the text has ink.
QList<int> inkColumns(const QImage &image, const QRect &area)
{
    QList<int> columns;
    for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
        for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The alpha test is needed because Qt::transparent is black with zero alpha, so its
            // lightness alone would make the empty background count as ink.
            if (c.alpha() > 128 && c.lightness() < 128) {
                columns << x;
                // One dark pixel is enough, so a column is listed once and the list stays in
                // ascending order, which lets two lists be compared directly.
                break;
            }
        }
    }
    return columns;
}

// The caption as it reads in full in the button's font, where the button puts it.
QImage fullCaption(platform::THotSpeedButton *button)
{
    QImage image(button->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(button->font());
    p.setPen(Qt::black);
    QStyleOption option;
    option.initFrom(button);
    // The mnemonic underline is ink too. The reference follows the style's setting, otherwise its
    // columns could differ from the button's although the text is the same.
    const bool underline = button->style()->styleHint(QStyle::SH_UnderlineShortcut, &option, button);
    p.drawText(button->CaptionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine |
                                          (underline ? Qt::TextShowMnemonic : Qt::TextHideMnemonic),
               button->Caption());
    return image;
}

class Density : public Fixture, public ::testing::WithParamInterface<int> {};

TEST_P(Density, ScalesThePageAsAWholeAndKeepsItsAnchors)
{
    const int dpi = GetParam();
    // Takes over from the fixture's 96 DPI for the test body, and must be in place before the page
    // is created, because the page is scaled then.
    FakeDpi screen(dpi);
    TFormPinvale *page = createPage(3, 4);
    ASSERT_NE(page, nullptr);
    // Any density other than 96 brings up the message, the smaller 72 included.
    EXPECT_EQ(dialogs.messages, dpi == 96 ? QStringList{} : QStringList{"Big"});
    EXPECT_EQ(page->size(), QSize(scaledBy(292, dpi), scaledBy(433, dpi)));
    // The edges are scaled, not the width. At 120 DPI the left edge 16 becomes 13 and the right
    // edge 273 becomes 218, a width of 205, whereas 257 scaled by itself would give 206. The - 1
    // is there because QRect takes its bottom right corner as inclusive.
    EXPECT_EQ(page->StaticTextTitle->geometry(),
              QRect(QPoint(scaledBy(16, dpi), scaledBy(8, dpi)), QPoint(scaledBy(16 + 257, dpi) - 1, scaledBy(8 + 33, dpi) - 1)));
    EXPECT_EQ(page->StaticTextTitle->font().pixelSize(), scaledBy(12, dpi));
    EXPECT_EQ(page->HotSpeedButtonOK->geometry().topLeft(), QPoint(scaledBy(16, dpi), scaledBy(381, dpi)));
    expectControlsInside(page);
    // Drawn in full in the page's pixels, whatever margins the style takes at the screen's DPI:
    // the ink reaches as far right as the whole caption does, an elided one stops short.
    page->EditPing->setText("198.18.0.1"); // Ping enabled, in the dark text of the ink test
    for (platform::THotSpeedButton *button : {page->HotSpeedButtonOK, page->HotSpeedButtonUndo}) {
        // The ampersand marks the mnemonic and is not drawn, so measuring it would make the
        // caption look too wide.
        const QString caption = QString(button->Caption()).remove(u'&');
        const QRect area = button->CaptionRect();
        EXPECT_LE(button->fontMetrics().horizontalAdvance(caption), area.width()) << caption.toStdString();
        const QList<int> ink = inkColumns(button->grab().toImage(), area);
        EXPECT_FALSE(ink.isEmpty()) << caption.toStdString();
        // Compares columns instead of pixels, so differences in colour do not matter, but a
        // shortened or shifted caption does.
        EXPECT_EQ(ink, inkColumns(fullCaption(button), area)) << caption.toStdString();
    }
    page->ComboBoxPing->addItem("198.18.0.1");
    EXPECT_EQ(page->ComboBoxPing->view()->sizeHintForRow(0), scaledBy(13, dpi)) << "the layout's item height";
    if (const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR"); !dir.isEmpty())
        page->grab().save(QString("%1/page-%2dpi.png").arg(dir).arg(dpi)); // to look at

    // Positions before the resize; the anchor checks below are relative to them.
    const QPoint ok = page->HotSpeedButtonOK->pos();
    const QPoint info = page->HotSpeedButtonInfo->pos();
    const int title = page->StaticTextTitle->width();
    // The host sends layout units, not pixels: both values are 100 more than the 292 by 433 the
    // page was created with.
    ASSERT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_WIDTH, 392));
    ASSERT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_HEIGHT, 533));
    // The difference of two scaled sizes, which can differ from the scaled difference. At 72 DPI
    // the width goes from 389 to 523, so it grows by 134, while 100 scaled by itself gives 133.
    const QSize grown(scaledBy(392, dpi) - scaledBy(292, dpi), scaledBy(533, dpi) - scaledBy(433, dpi));
    EXPECT_EQ(page->size(), QSize(scaledBy(392, dpi), scaledBy(533, dpi)));
    EXPECT_EQ(page->HotSpeedButtonOK->pos(), ok + QPoint(0, grown.height())) << "anchored left and bottom";
    EXPECT_EQ(page->HotSpeedButtonInfo->pos(), info + QPoint(grown.width(), grown.height()))
        << "anchored right and bottom";
    EXPECT_EQ(page->StaticTextTitle->width(), title + grown.width()) << "anchored left and right";
    expectControlsInside(page);
}

INSTANTIATE_TEST_SUITE_P(Dpi, Density, ::testing::Values(72, 96, 120, 144, 192),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

TEST_F(Fixture, ThePageMinimisesButNeverMaximises)
{
    TFormPinvale *page = createPage(3, 4);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(page->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(page->minimumSize(), page->maximumSize()) << "fixed, which a compositor takes as not maximisable";
    const QSize size = page->size();
    for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        SCOPED_TRACE(state);
        page->setWindowState(state); // as a title bar's button or a compositor asks
        // Lets the page handle the state change before it is checked; the size must come out the
        // same as well.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        EXPECT_EQ(page->size(), size);
    }
    page->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(page->windowState() & Qt::WindowMinimized);
}

// Title and help are loaded when the page is shown. A caption set while it is hidden therefore
// does not reach the title until the next show, and text that was overwritten in the meantime is
// restored.
TEST_F(Fixture, ShowingAHiddenPageReloadsHelpAndTitle)
{
    TFormPinvale *page = createPage(3, 4, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->StaticTextTitle->text(), "IP-Ping");
    EXPECT_TRUE(page->MemoHelpUS->toPlainText().startsWith("IP-Ping checks"));
    EXPECT_TRUE(page->MemoHelpD->toPlainText().startsWith(QString::fromUtf8("IP-Ping prüft")));

    // The page is already visible after creation, so without this the later show() would change
    // nothing and reload nothing.
    page->hide();
    page->MemoHelpUS->setPlainText("stale");
    page->SetCaption("Renamed");
    EXPECT_EQ(page->StaticTextTitle->text(), "IP-Ping");
    page->show();
    EXPECT_EQ(page->StaticTextTitle->text(), "Renamed");
    EXPECT_TRUE(page->MemoHelpUS->toPlainText().startsWith("IP-Ping checks"));
}

TEST_F(Fixture, UnknownHelpIdGivesEmptyHelp)
{
    // Same arguments as createPage() apart from the empty hint and the help id, which has no text;
    // both languages must come out empty, without an error.
    ModulCreate(10, 10, 292, 433, 3, 1, "IP-Ping", "", 4, 999999);
    auto *page = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->MemoHelpUS->toPlainText().isEmpty());
    EXPECT_TRUE(page->MemoHelpD->toPlainText().isEmpty());
}

// At 96 DPI layout units equal pixels, so the geometry can be checked with plain numbers.
TEST_F(Fixture, LayoutFollowsTheHostsBoundsAndAnchors)
{
    TFormPinvale *page = createPage(3, 4);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->metaObject()->className(), QByteArray("TFormPinvale"));
    EXPECT_EQ(page->pos(), QPoint(10, 10));
    EXPECT_EQ(page->size(), QSize(292, 433));
    EXPECT_EQ(page->PanelTopBorder->geometry(), QRect(0, 0, 292, 5));
    EXPECT_EQ(page->HotSpeedButtonOK->geometry().topLeft(), QPoint(16, 381));
    EXPECT_EQ(page->HotSpeedButtonRegistry->geometry().topLeft(), QPoint(240, 381));
    EXPECT_EQ(page->StaticTextTitle->palette().color(QPalette::WindowText), QColor(1, 72, 178));
    EXPECT_TRUE(page->StaticTextTitle->font().bold());
    EXPECT_EQ(page->MemoHelpD->palette().color(QPalette::Base), QColor(237, 242, 252));
    EXPECT_EQ(page->Fensterwechseln1->shortcut(), QKeySequence(Qt::Key_F12));
    EXPECT_EQ(page->ImageList1.Count(), 12);
    EXPECT_EQ(page->ImageList1.Image(11).size(), QSize(32, 32));
    // The twelve images form six pairs: the even index holds the normal picture and the next one
    // its mouse-over twin, hence the step of 2.
    for (int i = 0; i < 12; i += 2) {
        SCOPED_TRACE(i);
        // Left of every symbol, on the square: the normal blue, and the mouse-over twin's lighter one.
        EXPECT_EQ(page->ImageList1.Image(i).toImage().pixelColor(3, 16), QColor(22, 86, 196));
        EXPECT_EQ(page->ImageList1.Image(i + 1).toImage().pixelColor(3, 16), QColor(84, 146, 240));
    }

    // 100 wider than before. What is anchored right moves by that amount, what is anchored on both
    // sides grows by it (the title from 257 to 357), and the OK button, anchored left, stays at
    // 16.
    page->SetWidth(392);
    EXPECT_EQ(page->PanelTopBorder->width(), 392);
    EXPECT_EQ(page->PanelRightBorder->x(), 387);
    EXPECT_EQ(page->HotSpeedButtonInfo->x(), 300);
    EXPECT_EQ(page->HotSpeedButtonOK->x(), 16);
    EXPECT_EQ(page->StaticTextTitle->width(), 357);
}

} // namespace
