#pragma once
// TPing: one echo client plus an asynchronous host-name lookup, with events.
#include "icmp.h"
#include "network/lookup.h"
#include "core/method.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class TPing;

// Stands in for the hidden window: it hands the lookup completions to its TPing.
class PingNotifyWindowClass : public QObject {
    Q_OBJECT
public:
    explicit PingNotifyWindowClass(TPing *owner);

protected:
    bool event(QEvent *e) override; // NotifyWindowProc

private:
    TPing *Owner;
};

class TPing : public QObject {
    Q_OBJECT
    // Published, so that a host can set one run's numbers without the page's fields.
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(int Timeout READ Timeout WRITE SetTimeout)
    Q_PROPERTY(int TTL READ TTL WRITE SetTTL)
    // 0: a name goes over IPv4 when it has an IPv4 address, else over IPv6; 4 or 6: that family only.
    Q_PROPERTY(int Family READ Family WRITE SetFamily)
public:
    using TDnsLookupDone = platform::TMethod<void(QObject *Sender, uint16_t Error)>;
    using TPingDisplay = platform::TMethod<void(QObject *Sender, TICMP *Icmp, const QString &Msg)>;
    using TPingRequest = platform::TMethod<void(QObject *Sender, TICMP *Icmp)>;
    using TPingReply = platform::TMethod<void(QObject *Sender, TICMP *Icmp, int32_t Error)>;

    static constexpr uint32_t WM_LOOKUPDONE = 1026; // WM_USER + 2
    static constexpr int HostEntryBufferSize = 1025;

    explicit TPing(QObject *Owner);
    ~TPing() override;

    [[nodiscard]] QString Address() const;
    void SetAddress(const QString &value);
    [[nodiscard]] int32_t Size() const;
    void SetSize(int32_t value);
    [[nodiscard]] int32_t Timeout() const;
    void SetTimeout(int32_t value);
    [[nodiscard]] int32_t TTL() const;
    void SetTTL(int32_t value);
    [[nodiscard]] int32_t Family() const { return Family_; }
    void SetFamily(int32_t value) { Family_ = value; }
    [[nodiscard]] int32_t Flags() const;
    void SetFlags(int32_t value);

    TDnsLookupDone OnDnsLookupDone;
    TPingRequest OnEchoRequest;
    TPingReply OnEchoReply;
    TPingDisplay OnDisplay;

    virtual void StartLookup(const QString &HostText);
    void AbortLookup();
    int32_t SendEcho();

    [[nodiscard]] QString LookupResult() const { return LookupResult_; }
    [[nodiscard]] platform::ICMP_ECHO_REPLY LastReply() const;
    [[nodiscard]] QString ErrorText() const;
    [[nodiscard]] QString ResolvedName() const;
    [[nodiscard]] QString ResolvedAddress() const;
    // The echo client's account of its last SendEcho (icmp.h); an IPv6 target is family 6.
    [[nodiscard]] uint32_t ErrorNumber() const;
    [[nodiscard]] bool RequestLeft() const;
    [[nodiscard]] uint32_t RoundTripMicroseconds() const;
    [[nodiscard]] std::chrono::system_clock::time_point SentAt() const;
    [[nodiscard]] int TargetFamily() const;

private:
    friend class PingNotifyWindowClass;

    struct TMessage {
        uint32_t Msg;
        int32_t WParam;
        int32_t LParam;
        int32_t Result;
    };

    [[nodiscard]] std::unique_ptr<PingNotifyWindowClass> CreateNotifyWindow();
    void HandleWindowMessage(TMessage &Msg);
    void HandleLookupDone(TMessage &Msg);
    void ForwardNotice(TICMP *Sender, const std::string &Msg);
    void ForwardSending(TICMP *Sender);
    void ForwardReplied(TICMP *Sender, int32_t ReplyCount);

    std::unique_ptr<TICMP> EchoClient;
    std::unique_ptr<PingNotifyWindowClass> NotifyWindow;
    alignas(hostent) std::array<char, HostEntryBufferSize> HostEntryBuffer{};
    platform::TaskHandle PendingLookup = 0;
    QString LookupResult_;
    int32_t Family_ = 0; // checked when a lookup starts, as the echo checks its numbers when it sends
};
