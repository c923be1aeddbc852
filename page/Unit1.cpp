#include "page/Unit1.h"

TFormPinvale::TFormPinvale(QWidget *parent) : TfrmTippTemplate(parent, false)
{
    setObjectName(QStringLiteral("FormPinvale"));
    SetCaption(QStringLiteral("IP-Ping"));
    setClientSize(292, 433);
    HotSpeedButtonOK->resize(80, HotSpeedButtonOK->height());
    HotSpeedButtonUndo->setGeometry(104, HotSpeedButtonUndo->y(), 80, HotSpeedButtonUndo->height());
    MemoHelpUS->resize(MemoHelpUS->width(), 65);
    MemoHelpD->resize(MemoHelpD->width(), 65);
    PanelLeftBorder->resize(PanelLeftBorder->width(), 423);
    PanelRightBorder->resize(PanelRightBorder->width(), 423);
    PanelBottomBorder->move(PanelBottomBorder->x(), 428);
    DoCreate();
}

TFormPinvale::~TFormPinvale() = default;

void TFormPinvale::Sprache(int32_t L)
{
    TfrmTippTemplate::Sprache(L);
}

void TFormPinvale::FormCreate(QObject *Sender)
{
    TfrmTippTemplate::FormCreate(Sender);
}

void TFormPinvale::HotSpeedButtonUndoClick(QObject *Sender)
{
    TfrmTippTemplate::HotSpeedButtonUndoClick(Sender);
}

void TFormPinvale::HotSpeedButtonOKClick(QObject *Sender)
{
    TfrmTippTemplate::HotSpeedButtonOKClick(Sender);
}
