/*
 * Declares a Qt page that couples number fields, a host field and a combo box to a TPing
 * component, with a text box for output. Input reaches the page through the Change, KeyUp and
 * Click handlers, while lookup results and echo events come in through the Ping handlers. Run
 * state is kept in RunOpen and RunHost, next to the StartRun, EndRun and EndEcho helpers.
 */
#pragma once
// TFormPinvale: the IP-Ping page.
#include "Ping.h"
#include "widgets/UpDown.h"
#include "MainTippU.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

class TFormPinvale : public TfrmTippTemplate {
    Q_OBJECT
public:
    explicit TFormPinvale(QWidget *parent = nullptr);
    ~TFormPinvale() override;

    void Sprache(int32_t L) override;
    void FormCreate(QObject *Sender) override;
    void ComboBoxPingChange(QObject *Sender);
    void EditPingKeyUp(QObject *Sender, uint16_t Key, Qt::KeyboardModifiers Shift);
    void PingDnsLookupDone(QObject *Sender, uint16_t Error);
    void PingEchoReply(QObject *Sender, TICMP *Icmp, int32_t Error);
    void PingEchoRequest(QObject *Sender, TICMP *Icmp);
    void HotSpeedButtonUndoClick(QObject *Sender) override;
    void HotSpeedButtonOKClick(QObject *Sender) override;
    void Edit1Change(QObject *Sender);
    void Edit2Change(QObject *Sender);
    void Edit3Change(QObject *Sender);
    void EditPingChange(QObject *Sender);
    void Release() override;

    // None of these pointers has an initializer, so each is indeterminate until assigned and must
    // not be read before that.
    QFrame *Bevel9;
    QLabel *Label28;
    QLabel *Label29;
    QLabel *Label30;
    QLineEdit *Edit3;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    platform::TUpDown *UpDown9;
    platform::TUpDown *UpDown10;
    platform::TUpDown *UpDown11;
    QPlainTextEdit *MemoPing;
    QLabel *Label13;
    QComboBox *ComboBoxPing;
    QLineEdit *EditPing;
    QLabel *Label4;
    TPing *Ping;
    // What a host learns of each run, as typed values (lintaro/pinvale.h).
    PinvaleRun *RunEvents;

    // The host text of the layout: only a page that does not apply shows it.
    static const char DesignHost[];
    static const char SettingsFile[];

protected:
    // Qt calls this only for objects the filter was installed on; returning true stops the event
    // from reaching them.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The TPing setter comes in as a member pointer, so fields that differ only in setter,
    // fallback and key can share one routine.
    void NumberFieldChange(QLineEdit *field, void (TPing::*setter)(int32_t), int32_t fallback, const char *key);
    void AddFavourites(const QStringList &hosts);
    void AppendLine(const QString &line);
    void StartRun(const QString &host);
    void EndRun(PinvaleRunOutcome outcome);
    void EndEcho(PinvaleRunResult result);
    // Step is deduced per call, so a lambda passes without a std::function wrapper.
    template <class Step>
    void EndRunIfRaised(Step step);
    QLabel *makeLabel(const char *name, const QString &caption, const QRect &geometry);
    QLineEdit *makeEdit(const char *name, const QString &text, const QRect &geometry, int tabOrder);
    platform::TUpDown *makeUpDown(const char *name, QLineEdit *edit, const QRect &geometry, int32_t step,
                                  int32_t position, int tabOrder);

    // False from construction on, so a new page has no run open.
    bool RunOpen = false;
    QString RunHost;
};
