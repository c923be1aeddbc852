/*
 * Tests TUpDown, a pair of arrows that steps the number in an associated line edit, mostly through
 * simulated mouse and key events. A step starts from the number in the edit, or from the stored
 * position if the text is not a number, applies the increment and then the limits, and stores the
 * result in both places. The fixture sets the start values and clears its signal spy before each
 * action, so the spy counts only what the action changed.
 */
#include "widgets/UpDown.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <QTimer>

using platform::TUpDown;

namespace {

// A page's number field: an edit with its arrows at the size the page gives them.
class UpDownTest : public ::testing::Test {
protected:
    UpDownTest() : edit(&page), upDown(&page), changes(&edit, &QLineEdit::textChanged)
    {
        edit.setGeometry(100, 310, 45, 19);
        upDown.setGeometry(145, 310, 17, 19);
        upDown.SetAssociate(&edit);
        upDown.SetMin(1);
        upDown.SetMax(32767);
        page.show();
    }

    void configure(int32_t increment, int32_t position, const QString &text)
    {
        upDown.SetIncrement(increment);
        upDown.SetPosition(position);
        // Set after the position, so the two can differ and a test can see which one a step
        // started from.
        edit.setText(text);
        changes.clear();
    }

    void click(bool up) { QTest::mouseClick(&upDown, Qt::LeftButton, {}, up ? upPoint : downPoint); }

    // Runs the event loop until the edit shows at least value, at most a few seconds.
    bool waitForAtLeast(int value)
    {
        QElapsedTimer timer;
        timer.start();
        while (edit.text().toInt() < value && timer.elapsed() < 5000)
            QTest::qWait(20);
        return edit.text().toInt() >= value;
    }

    // Declared before its two children and so destroyed after them; the other way round, the page
    // would try to delete members of this fixture.
    QWidget page;
    QLineEdit edit;
    TUpDown upDown;
    QSignalSpy changes;
    // The control is 19 pixels high, so y = 3 lies in the upper arrow and y = 15 in the lower.
    const QPoint upPoint{8, 3};
    const QPoint downPoint{8, 15};
};

struct StepCase {
    int32_t increment;
    int32_t position;
    const char *text;
    bool up;
    const char *expected;
};

} // namespace

TEST_F(UpDownTest, ArrowsStepTheEditWithinTheLimits)
{
    // Limits apply after the step, not before: 50000 down gives 49999 and then 32767, where
    // limiting first would give 32766. Likewise 0 up by 100 gives 100, not 101. The text must be a
    // number as a whole: "12a" and " 12" fall back to the position 56.
    const StepCase rows[] = {
        {1, 56, "56", true, "57"},
        {100, 4000, "4000", true, "4100"},
        {2, 64, "64", true, "66"},
        {1, 56, "56", false, "55"},
        {1, 999, "999", true, "1000"}, // no thousands separator
        {1, 56, "32767", true, "32767"},
        {1, 56, "1", false, "1"},
        {100, 4000, "32700", true, "32767"},
        {100, 4000, "50", false, "1"},
        {1, 56, "50000", false, "32767"},
        {100, 4000, "0", true, "100"},
        {1, 56, "-7", true, "1"},
        {1, 56, "abc", true, "57"},       // no number in the edit: from Position
        {1, 56, "12a", false, "55"},
        {1, 56, " 12", true, "57"},
        {1, 56, "", true, "57"},
        {1, 56, "99999999999999999999999", true, "57"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const StepCase &row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.text << (row.up ? " up" : " down"));
        configure(row.increment, row.position, row.text);
        click(row.up);
        EXPECT_EQ(edit.text(), row.expected);
        EXPECT_EQ(upDown.Position(), QString(row.expected).toInt());
        // The edit's change handler runs exactly when the text changed.
        EXPECT_EQ(changes.count(), QString(row.text) == row.expected ? 0 : 1);
    }
}

TEST_F(UpDownTest, PositionFollowsEachStepAndServesWhenTheEditHasNoNumber)
{
    configure(2, 64, "64");
    click(true);
    click(true);
    EXPECT_EQ(edit.text(), "68");
    edit.setText("x");
    click(true);
    // From the position 68 left by the second step, not from the 64 set at the start.
    EXPECT_EQ(edit.text(), "70");
}

TEST_F(UpDownTest, KeyboardArrowsStepToo)
{
    configure(100, 4000, "4000");
    QTest::keyClick(&upDown, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "4100");
    QTest::keyClick(&upDown, Qt::Key_Down);
    QTest::keyClick(&upDown, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "3900");
}

TEST_F(UpDownTest, HoldingAnArrowRepeatsUntilReleased)
{
    configure(1, 56, "56");
    QTest::mousePress(&upDown, Qt::LeftButton, {}, upPoint);
    EXPECT_EQ(edit.text(), "57") << "the press itself steps once";
    // 57 came from the press, so reaching 60 takes three repeats.
    ASSERT_TRUE(waitForAtLeast(60));
    QTest::mouseRelease(&upDown, Qt::LeftButton, {}, upPoint);
    const QString released = edit.text();
    QTest::qWait(500);
    EXPECT_EQ(edit.text(), released);
}

TEST_F(UpDownTest, ABoxOpenedByTheChangeHandlerEndsTheRepeat)
{
    configure(1, 56, "56");
    int handled = 0;
    // The handler runs inside the press, so mousePress returns only after the box has closed. The
    // 600 ms that follow would show any repeat still going, as no release is ever sent.
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&] {
        if (++handled > 1)
            return;
        // Like an error box: modal, and it swallows the mouse release.
        QDialog box(&page);
        QTimer::singleShot(700, &box, &QDialog::accept);
        box.exec();
    });
    QTest::mousePress(&upDown, Qt::LeftButton, {}, upPoint);
    QTest::qWait(600);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(edit.text(), "57");
}

TEST(UpDown, WithoutAnEditOnlyThePositionMoves)
{
    TUpDown upDown;
    upDown.SetMin(1);
    upDown.SetMax(10);
    upDown.SetIncrement(4);
    upDown.SetPosition(5);
    upDown.Step(true);
    EXPECT_EQ(upDown.Position(), 9);
    // 9 + 4 is 13, which the maximum cuts to 10.
    upDown.Step(true);
    EXPECT_EQ(upDown.Position(), 10);
}
