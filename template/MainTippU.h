#pragma once
// TfrmTippTemplate: the frame every page of the host derives from.
#include "widgets/HotSpeedButton.h"
#include "widgets/anchors.h"

#include <lintaro/pinvale.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <QFrame>
#include <QVector>
#include <QWidget>
#include <array>
#include <cstdint>

// The twelve button images: pairs of a normal and a lighter mouse-over version.
class TImageList {
public:
    [[nodiscard]] QPixmap Image(int index) const;
    [[nodiscard]] int Count() const { return int(images_.size()); }

private:
    mutable std::array<QPixmap, 12> images_;
};

class TfrmTippTemplate : public QWidget {
    Q_OBJECT
public:
    // A page passes runCreate = false and calls DoCreate() at the end of its own
    // constructor, once all of its controls exist.
    explicit TfrmTippTemplate(QWidget *parent = nullptr, bool runCreate = true);
    ~TfrmTippTemplate() override;

    virtual void Sprache(int32_t L);
    void NeuStart();
    virtual void FormCreate(QObject *Sender);
    virtual void FormShow(QObject *Sender);
    virtual void Fensterwechseln1Click(QObject *Sender);
    virtual void HotSpeedButtonUndoClick(QObject *Sender);
    virtual void HotSpeedButtonOKClick(QObject *Sender);
    virtual void HotSpeedButtonRegistryClick(QObject *Sender);
    virtual void HotSpeedButtonInfoClick(QObject *Sender);

    // Ends the page: hidden, unknown to the host and deaf to its messages now,
    // destroyed once no handler of the page runs any more. A page that has work
    // under way (a lookup) ends it in its own Release, then calls this one.
    virtual void Release();

    [[nodiscard]] int32_t Tag() const { return Tag_; }
    void SetTag(int32_t tag) { Tag_ = tag; }
    [[nodiscard]] QString Hint() const { return Hint_; }
    void SetHint(const QString &hint) { Hint_ = hint; }
    [[nodiscard]] QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    // Position and size as the host gives them: the position in screen pixels, the
    // size of the client area at 96 DPI, scaled as the page was; both clamped to
    // what a screen can hold.
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    QMenu *PopupMenu1;
    QAction *Fensterwechseln1;
    TImageList ImageList1;
    QFrame *PanelRightBorder;
    QFrame *PanelLeftBorder;
    QFrame *PanelTopBorder;
    QFrame *PanelBottomBorder;
    QPlainTextEdit *MemoHelpD;
    QLabel *StaticTextTitle;
    QPlainTextEdit *MemoHelpUS;
    platform::THotSpeedButton *HotSpeedButtonOK;
    platform::THotSpeedButton *HotSpeedButtonUndo;
    platform::THotSpeedButton *HotSpeedButtonInfo;
    platform::THotSpeedButton *HotSpeedButtonRegistry;
    // The page's own title bar buttons, shown only where it draws its own title bar.
    QToolButton *TitleButtonMinimise;
    QToolButton *TitleButtonClose;
    bool OsCheck = false;
    int32_t HelpId = 0;

protected:
    // Runs the creation step the way the framework does: an error ends the step
    // and goes to the default error report; the form itself stays.
    void DoCreate();
    void setClientSize(int width, int height);
    // Takes the present layout as the design the anchors keep.
    void captureLayout();
    platform::AnchorLayout &anchors() { return anchors_; }

    bool event(QEvent *event) override; // WndProc
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void DisablePageControls();
    QPlainTextEdit *makeHelpMemo(const char *name, int tabOrder);
    platform::THotSpeedButton *makeButton(const char *name, int left, int image, int anchors);
    QFrame *makeBorder(const char *name, const QRect &geometry, int tabOrder, int anchors);

    QToolButton *makeTitleButton(const char *name, int left, QStyle::StandardPixmap icon);
    [[nodiscard]] int hostExtent(int value) const;
    // Wayland: the title bar where the compositor leaves it to the client, and
    // maximise requests withdrawn before the compositor acts on them.
    void watchWaylandWindow();
    void takeOverTitleBar();
    void refuseFilling(Qt::WindowState state);

    int32_t Tag_ = 0;
    QString Hint_;
    platform::AnchorLayout anchors_;
    // The factor of the screen-density correction, m/d; 1/1 at 96 DPI.
    int scaleM_ = 1;
    int scaleD_ = 1;
    bool scaling_ = false;
    bool released_ = false;
    QPointer<QWindow> watchedWindow_;
    bool ownTitleBar_ = false;
    bool remapping_ = false;
};
