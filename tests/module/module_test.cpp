/*
 * Calls the module's exports in this process and compares their answers with the shared
 * ModuleState behind them. The flags belong to the library and not to a page, so they carry over
 * from one page, and one test, to the next; the page pointer is what comes and goes. Tests that
 * create a page end with ModulFree, so that the next one starts without a page.
 */
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "fakes.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Runs first in this binary: nothing has been created yet.
TEST(Module, FreshLoadAnswersWithoutAPage)
{
    EXPECT_EQ(ModuleState.PageInstance, nullptr);
    EXPECT_NE(ModuleState.HostMessageId, 0) << "library start registers the host message";
    EXPECT_EQ(ModulChanged(), 0);
    EXPECT_EQ(ModulNr(), 2);
    EXPECT_EQ(ModulFree(), 1);
    EXPECT_EQ(ModulSaveChanges(), 1);
    EXPECT_FALSE(ModuleState.OkPressed) << "no page, so no OK action ran";
}

TEST(Module, FlagsOutliveTheirPage)
{
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    EXPECT_EQ(ModulCreate(0, 0, 292, 433, 3, 1, "IP-Ping", "hint", 4, 731), 0);
    // ModulCreate also returns 0 when no page comes up, so the pointer is what tells success here.
    ASSERT_NE(ModuleState.PageInstance, nullptr);
    EXPECT_EQ(ModuleState.PageHint, "hint");
    EXPECT_EQ(ModulNr(), 2);
    ModuleState.UndoPressed = true; // what the Cancel button does
    EXPECT_EQ(ModulNr(), 1);
    EXPECT_EQ(ModulFree(), 1);
    EXPECT_EQ(ModuleState.PageInstance, nullptr);
    // Undo survives the free and the next create, and this test leaves it set.
    EXPECT_EQ(ModulNr(), 1);

    EXPECT_EQ(ModulCreate(0, 0, 292, 433, 3, 0, "IP-Ping", "", 4, 731), 0);
    EXPECT_EQ(ModulNr(), 1);
    EXPECT_EQ(ModulChanged(), 0);
    EXPECT_EQ(ModulFree(), 1);
}

TEST(Module, ChangedAnswersFromTheTableOfFlags)
{
    // The flags are shared by the whole process, so what earlier tests left is put back at the
    // end.
    const bool savedChanged = ModuleState.SettingsChanged, savedOk = ModuleState.OkPressed,
               savedUndo = ModuleState.UndoPressed;
    // Every combination of the flags a page sets, each row's answer written out: Undo
    // has no part in it, and OK counts only after a change.
    const struct {
        bool changed, ok, undo;
        // changedResult is 0 without a change, 1 for a change without OK and 2 for both; nr is 1
        // after Undo and 2 otherwise. So changed and undo without ok gives 1 and 1.
        int32_t changedResult, nr;
    } rows[] = {
        {false, false, false, 0, 2},
        {false, false, true, 0, 1},
        {false, true, false, 0, 2},
        {false, true, true, 0, 1},
        {true, false, false, 1, 2},
        {true, false, true, 1, 1},
        {true, true, false, 2, 2},
        {true, true, true, 2, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "changed " << row.changed << " ok " << row.ok << " undo " << row.undo);
        ModuleState.SettingsChanged = row.changed;
        ModuleState.OkPressed = row.ok;
        ModuleState.UndoPressed = row.undo;
        EXPECT_EQ(ModulChanged(), row.changedResult);
        EXPECT_EQ(ModulNr(), row.nr);
    }
    ModuleState.SettingsChanged = savedChanged;
    ModuleState.OkPressed = savedOk;
    ModuleState.UndoPressed = savedUndo;
}

TEST(Module, APageDestroyedFromOutsideLeavesNothingDangling)
{
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    ModulCreate(0, 0, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
    ASSERT_NE(ModuleState.PageInstance, nullptr);
    delete ModuleState.PageInstance.data();
    // The pointer clears itself when the widget dies, without any export being told.
    EXPECT_EQ(ModuleState.PageInstance, nullptr);
    // Compared with its earlier value and not with false, because an OK from a former page may
    // still be set.
    const bool okBefore = ModuleState.OkPressed;
    EXPECT_EQ(ModulSaveChanges(), 1);
    EXPECT_EQ(ModuleState.OkPressed, okBefore);
    EXPECT_EQ(ModulFree(), 1);
}

TEST(Module, ASecondCreateReplacesThePageInstanceAndFreeEndsBoth)
{
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    ModulCreate(0, 0, 292, 433, 3, 1, "First", "", 4, 731);
    QPointer<QWidget> first = ModuleState.PageInstance;
    EXPECT_EQ(PinvaleFindPage(), first);
    ModulCreate(0, 0, 292, 433, 3, 1, "Second", "", 4, 731);
    QPointer<QWidget> second = ModuleState.PageInstance;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(PinvaleFindPage(), second) << "only the last page is the host's";
    EXPECT_TRUE(first && first->isVisible()) << "the first page stays on screen";
    EXPECT_EQ(ModulFree(), 1);
    EXPECT_EQ(PinvaleFindPage(), nullptr);
    // No event loop runs in between: outside a page's own handler, ModulFree destroys the pages
    // before it returns.
    EXPECT_TRUE(first.isNull()) << "no page of the library may outlive its unloading";
    EXPECT_TRUE(second.isNull());
}

} // namespace
