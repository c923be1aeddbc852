#pragma once
// TFormPinvale: the IP-Ping page.
#include "template/MainTippU.h"

class TFormPinvale : public TfrmTippTemplate {
    Q_OBJECT
public:
    explicit TFormPinvale(QWidget *parent = nullptr);
    ~TFormPinvale() override;

    void Sprache(int32_t L) override;
    void FormCreate(QObject *Sender) override;
    void HotSpeedButtonUndoClick(QObject *Sender) override;
    void HotSpeedButtonOKClick(QObject *Sender) override;
};
