// The page as a keyboard user meets it: real key events through the focus chain,
// pasted text, and what the fields look like on screen.
#include "page_fixture.h"

#include "files/inifile.h"
#include "widgets/singleline.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace pagetest;

namespace {

QString ini(const QString &section, const QString &key)
{
    return platform::IniFile("PINGINI.ini").ReadString(section, key, "<none>");
}

// The tests follow the application-wide focus, and QApplication::focusWidget() is null while no
// window of the program is active. So SetUp waits for the page to become active; if that fails,
// the ASSERT ends the set-up and the test body does not run.
struct Keyboard : PageFixture {
    TFormPinvale *page = nullptr;

    void SetUp() override
    {
        // Comes before create(), so the page starts with a stored host.
        // AHeldKeyStoresTheHostWhenItIsLetGo relies on this value to show that nothing was written
        // yet.
        writeIni("[PING]\nValue=127.0.0.1\n");
        page = create();
        ASSERT_NE(page, nullptr);
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    }

    // Presses key in the widget that has the focus, as the keyboard would.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up anew on each call, so a run of Tabs goes on from where the last one ended. A
        // failing ASSERT leaves only this helper, not the calling test, which then continues with
        // its own checks.
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }
    static QString focused()
    {
        const QWidget *w = QApplication::focusWidget();
        return w ? w->objectName() : QStringLiteral("<none>");
    }
    // Blank lines are dropped, so the sizes and indexes used by the tests count only lines with
    // text.
    QStringList log() const { return page->MemoPing->toPlainText().split('\n', Qt::SkipEmptyParts); }
};

TEST_F(Keyboard, TabGoesRoundAllControlsInBothDirections)
{
    ASSERT_EQ(focused(), "ComboBoxPing");
    // The memo is a stop in both rounds, so a Tab typed into it instead of moving on would change
    // this text.
    page->MemoPing->setPlainText("kept");
    // The start, ComboBoxPing, stands last: nine presses must close the ring, and the way back
    // then begins from the same place.
    const QStringList forward{"EditPing", "Edit3", "Edit1", "Edit2", "UpDown9", "UpDown10",
                              "UpDown11", "MemoPing", "ComboBoxPing"};
    QStringList seen;
    for (int i = 0; i < forward.size(); ++i) {
        press(Qt::Key_Tab);
        seen << focused();
    }
    EXPECT_EQ(seen, forward);
    // The picture is only for looking at; no check depends on it.
    if (const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR"); !dir.isEmpty())
        page->grab().save(dir + "/page-combo-focus.png");

    seen.clear();
    QStringList backward;
    // Starts at index 7, MemoPing, as the focus already rests on index 8. The index is signed
    // because it runs down to -1, which stands for the return to ComboBoxPing.
    for (qsizetype i = forward.size() - 2; i >= -1; --i)
        backward << (i >= 0 ? forward[i] : forward.last());
    for (int i = 0; i < backward.size(); ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so the event is
        // built that way.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        seen << focused();
    }
    EXPECT_EQ(seen, backward);
    EXPECT_EQ(page->MemoPing->toPlainText(), "kept") << "Tab is no character of the log";
}

TEST_F(Keyboard, EnterInTheHostFieldPingsOnlyWhenPingIsEnabled)
{
    page->EditPing->setFocus();
    press(Qt::Key_Return);
    EXPECT_EQ(echo.calls.size(), 1u);
    EXPECT_EQ(log().size(), 4) << log().join('|').toStdString();
    // value(3) gives an empty string when the log is too short, so a missing line fails the check
    // instead of reading past the list.
    EXPECT_TRUE(log().value(3).startsWith("Received ")) << log().value(3).toStdString();
    EXPECT_EQ(ModuleState.OkPressed, true);

    // Enter on the number pad carries KeypadModifier, yet must count as plain Enter. A check for
    // "no modifiers at all" would break this.
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(echo.calls.size(), 2u);
    press(Qt::Key_Return, Qt::ControlModifier);
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(echo.calls.size(), 2u) << "Enter with a modifier is no Ping";

    page->EditPing->clear();
    ASSERT_FALSE(page->HotSpeedButtonOK->isEnabled());
    // Emptied first, so that any line logged by the refused Enter would be seen.
    page->MemoPing->clear();
    press(Qt::Key_Return);
    EXPECT_EQ(echo.calls.size(), 2u);
    EXPECT_TRUE(page->MemoPing->toPlainText().isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(Keyboard, EscapeCancelsAPendingLookupFromAnyField)
{
    page->EditPing->setFocus();
    page->EditPing->setText("name.example");
    press(Qt::Key_Return);
    ASSERT_EQ(lookup.pendingCount(), 1);
    EXPECT_EQ(log(), QStringList{"Resolving host 'name.example'"});

    // The lookup was started from EditPing; the focus moves elsewhere to show that Escape does not
    // depend on that field.
    page->Edit2->setFocus();
    press(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(lookup.pendingCount(), 1) << "a modified Escape cancels nothing";
    press(Qt::Key_Escape);
    EXPECT_EQ(lookup.pendingCount(), 0);
    EXPECT_EQ(log(), (QStringList{"Resolving host 'name.example'", "Unknown Host 'name.example'"}));
    EXPECT_EQ(ModulNr(), 1);

    page->MemoPing->setFocus();
    press(Qt::Key_Escape); // nothing pending: the log stays
    EXPECT_EQ(log().size(), 2);
    EXPECT_EQ(page->Edit2->text(), "4000");
}

TEST_F(Keyboard, AHeldKeyStoresTheHostWhenItIsLetGo)
{
    page->EditPing->setFocus();
    page->EditPing->setText("held.example");
    // What the keyboard sends while a key is held: releases marked as repeats.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, "e", true);
    QCoreApplication::sendEvent(page->EditPing, &repeat);
    EXPECT_EQ(ini("PING", "Value"), "127.0.0.1");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, "e");
    QCoreApplication::sendEvent(page->EditPing, &release);
    EXPECT_EQ(ini("PING", "Value"), "held.example");
}

TEST_F(Keyboard, ShownAgainThePageKeepsItsFocus)
{
    page->Edit2->setFocus();
    ASSERT_EQ(focused(), "Edit2");
    page->hide();
    page->show();
    // Asks the page, not the application: a window remembers its focus widget even while it is not
    // active, so no wait is needed after show().
    ASSERT_NE(page->focusWidget(), nullptr);
    EXPECT_EQ(page->focusWidget()->objectName(), "Edit2") << "only a page without a focus gives it to the list";
}

TEST_F(Keyboard, UpAndDownInANumberFieldStepItLikeItsArrows)
{
    struct Row {
        QLineEdit *edit;
        QString start;
        Qt::Key key;
        QString after;
    };
    // The steps are 1 for Edit1, 100 for Edit2 and 2 for Edit3. Results stay within limits: 32700
    // + 100 would be 32800 and becomes 32767, and 1 stays 1. "12a" is not read as 12, which would
    // give 10. The rows share one page, and the checks after the loop rest on the last row of each
    // field, so their order matters.
    for (const Row &row : {Row{page->Edit1, "56", Qt::Key_Up, "57"}, Row{page->Edit2, "4000", Qt::Key_Up, "4100"},
                           Row{page->Edit3, "64", Qt::Key_Up, "66"}, Row{page->Edit1, "1", Qt::Key_Down, "1"},
                           Row{page->Edit2, "32700", Qt::Key_Up, "32767"},
                           Row{page->Edit3, "12a", Qt::Key_Down, "64"}}) {
        SCOPED_TRACE(row.edit->objectName().toStdString() + " from " + row.start.toStdString());
        row.edit->setText(row.start);
        row.edit->setFocus();
        press(row.key);
        EXPECT_EQ(row.edit->text(), row.after);
        EXPECT_EQ(focused(), row.edit->objectName()) << "the focus stays in the field";
    }
    EXPECT_EQ(page->Ping->TTL(), 64);
    EXPECT_EQ(page->Edit1->text(), "1");
    EXPECT_EQ(ini("PING", "TIMEOUT"), "32767") << "the change handler stored the step";

    page->Edit1->setText("56");
    page->Edit1->setFocus();
    press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(page->Edit1->text(), "56") << "a modified arrow is not a step";
}

TEST_F(Keyboard, TheUpDownWithTheFocusIsMarked)
{
    const QColor highlight = page->UpDown9->palette().color(QPalette::Highlight);
    // Grabs the widget afresh on each call, so the same pixel can be compared before and after the
    // focus arrives.
    auto corner = [&] { return page->UpDown9->grab().toImage().pixelColor(1, 1); };
    EXPECT_NE(corner(), highlight);
    page->Edit2->setFocus();
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), "UpDown9");
    EXPECT_EQ(corner(), highlight);
    if (const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR"); !dir.isEmpty())
        page->grab().save(dir + "/page-updown-focus.png");
    press(Qt::Key_Up);
    EXPECT_EQ(page->Edit1->text(), "57");
}

// One row of the table: the text and cursor position before the paste, the clipboard, and the text
// expected after it.
struct Paste {
    QString before;
    int cursor;
    QString clipboard;
    QString after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Paste.
// Without it, a failure would show the raw bytes of the row.
void PrintTo(const Paste &p, std::ostream *os)
{
    *os << '"' << p.clipboard.toStdString() << '"';
}

class Pasting : public Keyboard, public ::testing::WithParamInterface<Paste> {};

TEST_P(Pasting, TheHostFieldNeverHoldsALineBreak)
{
    const Paste p = GetParam();
    page->EditPing->setText(p.before);
    page->EditPing->setFocus();
    page->EditPing->setCursorPosition(p.cursor);
    QGuiApplication::clipboard()->setText(p.clipboard);
    // The click includes the key release, which is what stores the host; the ini check below needs
    // it.
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page->EditPing->text(), p.after);
    // What a key release stores and a ping logs is that one line, and no box complains.
    EXPECT_EQ(ini("PING", "Value"), p.after);
    press(Qt::Key_Return);
    EXPECT_EQ(page->MemoPing->toPlainText().section('\n', 0, 0), "Resolving host '" + p.after + "'");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

// The first line with text wins, so leading breaks are skipped, and a paste of breaks alone
// changes nothing. Unicode's line separator counts as a break too.
INSTANTIATE_TEST_SUITE_P(
    Table, Pasting,
    ::testing::Values(Paste{"", 0, "example.org\n", "example.org"},          // a terminal's line
                      Paste{"", 0, "first.example\nsecond.example", "first.example"},
                      Paste{"", 0, "\r\n\r\nlate.example\r\nmore", "late.example"},
                      Paste{"ab", 1, "X\nY", "aXb"},                          // the text around stays
                      Paste{"host", 4, "\n", "host"},
                      Paste{"", 0, QString("a") + QChar::LineSeparator + "b", "a"}));

TEST(SingleLine, EveryWayOfChangingTheTextKeepsOneLine)
{
    // Only the changed part is cut: between the common "a" and "bc" lies "X\nY", of which "X"
    // stays, giving "aXbc".
    EXPECT_EQ(platform::singleLineChange("abc", "aX\nYbc"), "aXbc");
    EXPECT_EQ(platform::singleLineChange("abc", "abc"), "abc");
    EXPECT_EQ(platform::singleLineChange("a\nb", "a\nbc"), "a") << "a broken old text counts as nothing";

    QLineEdit edit;
    platform::KeepSingleLine(&edit);
    edit.setText("set\nfrom code");
    EXPECT_EQ(edit.text(), "set");
    edit.setCursorPosition(3);
    edit.insert("\ninserted\n");
    EXPECT_EQ(edit.text(), "setinserted");
    // The cursor stood at 3 and eight characters were kept, so it ends at 11, behind the inserted
    // text.
    EXPECT_EQ(edit.cursorPosition(), 11);

    // A paste of many lines, up to the field's length limit, still leaves one line.
    QStringList lines;
    // The joined text has 35669 characters, more than the 32767 a QLineEdit takes by default, so
    // the limit comes into play as well. The first line is "0" three times.
    for (int i = 0; i < 3000; ++i)
        lines << QString::number(i).repeated(3);
    edit.clear();
    edit.insert(lines.join('\n'));
    EXPECT_EQ(edit.text(), "000");
}

TEST_F(Keyboard, TheFavouritesListIsDrawnInTheFieldColour)
{
    const QColor field(237, 242, 252);
    // SetUp made its page before these entries existed, so a new one is created after they are
    // written.
    writeIni("[PINGFavoriten]\n0=127.0.0.1\n1=localhost\n");
    ModulFree();
    page = create();
    ASSERT_NE(page, nullptr);
    // With no entry selected, no entry text can cover the sampled points.
    page->ComboBoxPing->setCurrentIndex(-1);
    const QImage shot = page->grab().toImage();
    // Inside the field, clear of frame, text and arrow.
    const QRect combo = page->ComboBoxPing->geometry();
    for (const QPoint at : {QPoint(combo.left() + 6, combo.center().y()), QPoint(combo.center().x(), combo.top() + 4),
                            QPoint(combo.left() + 40, combo.bottom() - 4)}) {
        // Packs both coordinates into one number: the point (106, 40) shows as 106040.
        SCOPED_TRACE(at.x() * 1000 + at.y());
        EXPECT_EQ(shot.pixelColor(at), field);
    }
    EXPECT_EQ(shot.pixelColor(page->EditPing->geometry().topLeft() + QPoint(6, 9)), field) << "as the host field";

    page->ComboBoxPing->showPopup();
    QAbstractItemView *list = page->ComboBoxPing->view();
    // The popup is a window of its own and must be on screen before it is grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QImage popup = list->window()->grab().toImage();
    EXPECT_EQ(popup.pixelColor(list->width() / 2, popup.height() - 3), field) << "below the last entry";
    EXPECT_EQ(list->palette().color(QPalette::Base), field);
    page->ComboBoxPing->hidePopup();
}

} // namespace
