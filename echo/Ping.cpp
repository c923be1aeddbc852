/*
 * Connects a host's Qt code to one owned echo client and runs one asynchronous host-name lookup
 * beside it. A lookup's completion comes back as a message to the notify window, which passes it
 * to TPing; TPing stores the address text and then fires OnDnsLookupDone. The lookup result is not
 * handed to the echo client here, so a caller has to set the address before SendEcho. Echo
 * settings and results pass straight through to the client, and its three hooks are re-raised as
 * TPing events.
 */
#include "Ping.h"

#include "network/address.h"
#include "core/handlers.h"
#include "core/exceptions.h"
#include "system/messages.h"

#include <cstring>
#include <new>

PingNotifyWindowClass::PingNotifyWindowClass(TPing *owner) : Owner(owner) {}

// NotifyWindowProc
bool PingNotifyWindowClass::event(QEvent *e)
{
    if (e->type() != platform::privateMessageEventType())
        return QObject::event(e);
    const auto *message = dynamic_cast<const platform::WindowMessage *>(e);
    if (!message)
        return QObject::event(e); // not ours to read
    // The zero is the starting Result; nothing reads that field back after the call.
    TPing::TMessage record{message->message(), message->wParam(), message->lParam(), 0};
    platform::Guarded([&] { Owner->HandleWindowMessage(record); });
    return true;
}

TPing::TPing(QObject *Owner) : QObject(Owner)
{
    EchoClient = std::make_unique<TICMP>();
    // Each hook holds a plain pointer to this object, which works because the client is owned here
    // and goes first.
    EchoClient->OnNotice = {this, &TPing::ForwardNotice};
    EchoClient->OnSending = {this, &TPing::ForwardSending};
    EchoClient->OnReplied = {this, &TPing::ForwardReplied};
    NotifyWindow = CreateNotifyWindow();
}

TPing::~TPing()
{
    if (PendingLookup != 0) {
        // A refused cancel means the completion is already queued for NotifyWindow,
        // and it goes with it below.
        const bool cancelled = platform::WSACancelAsyncRequest(PendingLookup) == 0;
        // Cleared before the event, so a handler that calls AbortLookup returns at once instead of
        // cancelling twice.
        PendingLookup = 0;
        if (cancelled)
            platform::Guarded([this] { OnDnsLookupDone(this, uint16_t(platform::WSAEINTR)); });
    }
    // Reset by hand because members die in reverse order of declaration: HostEntryBuffer and
    // PendingLookup would otherwise be gone before the window.
    NotifyWindow.reset();
    EchoClient.reset();
}

std::unique_ptr<PingNotifyWindowClass> TPing::CreateNotifyWindow()
{
    try {
        return std::make_unique<PingNotifyWindowClass>(this);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void TPing::HandleWindowMessage(TMessage &Msg)
{
    if (Msg.Msg == WM_LOOKUPDONE)
        HandleLookupDone(Msg);
    else
        Msg.Result = 0;
}

void TPing::HandleLookupDone(TMessage &Msg)
{
    // Drops the late completion of a lookup that was replaced or aborted, since its handle no
    // longer matches. The zero test is needed because a message with WParam 0 would otherwise
    // match the idle state.
    if (platform::TaskHandle(Msg.WParam) != PendingLookup || PendingLookup == 0)
        return;
    // Cleared before the event fires, so a handler can start the next lookup without cancelling
    // this finished one.
    PendingLookup = 0;
    uint16_t Error = platform::WSAGETASYNCERROR(Msg.LParam);
    if (Error == 0) {
        hostent entry;
        std::memcpy(&entry, HostEntryBuffer.data(), sizeof entry);
        const char *first = entry.h_addr_list ? entry.h_addr_list[0] : nullptr;
        // Family and length must agree before the bytes are copied: an AF_INET entry with length
        // 16 matches neither branch and ends as WSANO_DATA, with LookupResult still empty.
        if (first && entry.h_addrtype == AF_INET6 && entry.h_length == 16) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            std::memcpy(&address.sin6_addr, first, 16);
            LookupResult_ = QString::fromStdString(platform::Address6Text(address));
        } else if (first && entry.h_addrtype == AF_INET && entry.h_length == 4) {
            uint32_t address;
            std::memcpy(&address, first, 4);
            LookupResult_ = QString::fromStdString(platform::Address4Text(address));
        } else {
            Error = platform::WSANO_DATA;
        }
    }
    OnDnsLookupDone(this, Error);
}

void TPing::StartLookup(const QString &HostText)
{
    // A replaced lookup ends silently, without OnDnsLookupDone. The cancel's result can be ignored
    // because a completion already queued fails the handle check in HandleLookupDone. This happens
    // before the arguments are checked, so a call that throws ERangeError has still dropped the
    // earlier lookup.
    if (PendingLookup != 0) {
        (void)platform::WSACancelAsyncRequest(PendingLookup);
        PendingLookup = 0;
    }
    LookupResult_.clear();
    if (HostText.isEmpty() || (Family_ != 0 && Family_ != 4 && Family_ != 6))
        throw platform::ERangeError();

    const std::string name = HostText.toUtf8().toStdString();
    const platform::AddressLiteral literal = platform::ParseAddressLiteral(name);
    if (literal.family != AF_UNSPEC) {
        if (Family_ == (literal.family == AF_INET ? 6 : 4)) {
            OnDnsLookupDone(this, uint16_t(platform::WSAEAFNOSUPPORT));
            return;
        }
        LookupResult_ = QString::fromStdString(literal.text());
        OnDnsLookupDone(this, 0);
        return;
    }

    // The result is written to a member buffer because it must outlive this call; cancelling any
    // earlier lookup first leaves the buffer to one request.
    PendingLookup = platform::WSAAsyncGetHostByName(NotifyWindow.get(), WM_LOOKUPDONE, name,
                                                    HostEntryBuffer.data(), HostEntryBufferSize,
                                                    Family_ == 4 ? AF_INET : Family_ == 6 ? AF_INET6 : AF_UNSPEC);
    if (PendingLookup == 0) {
        const int error = platform::WSAGetLastError();
        // The host text is an argument, never the format; one arg() call keeps a "%2"
        // inside it from being filled in as well.
        throw platform::Exception(QStringLiteral("%1: can't start DNS lookup, error #%2")
                                      .arg(HostText, QString::number(error))
                                      .toStdString());
    }
}

void TPing::AbortLookup()
{
    if (PendingLookup == 0)
        return;
    // If the cancel is refused, PendingLookup stays set, so the completion is still accepted when
    // it arrives.
    if (platform::WSACancelAsyncRequest(PendingLookup) != 0)
        throw platform::Exception(QStringLiteral("WSACancelAsyncRequest failed, error #%1")
                                      .arg(platform::WSAGetLastError())
                                      .toStdString());
    PendingLookup = 0;
    OnDnsLookupDone(this, uint16_t(platform::WSAEINTR));
}

// Returns the number of replies, so 0 means none. The client resolves a changed address first and
// blocks for the echo. A Size of 70000 raises OnEchoRequest and then throws ERangeError, whereas a
// negative Size throws before any request event.
int32_t TPing::SendEcho()
{
    return EchoClient ? EchoClient->SendEcho() : 0;
}

QString TPing::Address() const
{
    return EchoClient ? QString::fromStdString(EchoClient->Address()) : QString();
}

// Setting the same text again keeps the resolved target; a different text makes the next SendEcho
// resolve anew.
void TPing::SetAddress(const QString &value)
{
    if (EchoClient)
        EchoClient->SetAddress(value.toUtf8().toStdString());
}

int32_t TPing::Size() const { return EchoClient ? EchoClient->Size : 0; }
// Stored unchecked, like Timeout, TTL and Flags; the range checks run in the client's SendEcho.
void TPing::SetSize(int32_t value)
{
    if (EchoClient)
        EchoClient->Size = value;
}

int32_t TPing::Timeout() const { return EchoClient ? EchoClient->Timeout : 0; }
void TPing::SetTimeout(int32_t value)
{
    if (EchoClient)
        EchoClient->Timeout = value;
}

int32_t TPing::TTL() const { return EchoClient ? EchoClient->TTL : 0; }
void TPing::SetTTL(int32_t value)
{
    if (EchoClient)
        EchoClient->TTL = value;
}

int32_t TPing::Flags() const { return EchoClient ? EchoClient->Flags : 0; }
void TPing::SetFlags(int32_t value)
{
    if (EchoClient)
        EchoClient->Flags = value;
}

platform::ICMP_ECHO_REPLY TPing::LastReply() const
{
    return EchoClient ? EchoClient->LastReply() : platform::ICMP_ECHO_REPLY{};
}

QString TPing::ErrorText() const
{
    return EchoClient ? QString::fromStdString(EchoClient->ErrorText()) : QString();
}

QString TPing::ResolvedName() const
{
    return EchoClient ? QString::fromStdString(EchoClient->ResolvedName()) : QString();
}

QString TPing::ResolvedAddress() const
{
    return EchoClient ? QString::fromStdString(EchoClient->ResolvedAddress()) : QString();
}

uint32_t TPing::ErrorNumber() const
{
    return EchoClient ? EchoClient->ErrorNumber() : 0;
}

bool TPing::RequestLeft() const
{
    return EchoClient && EchoClient->RequestLeft();
}

// Stays 0 when the last echo got no reply, so check the reply count before reading it as a time.
uint32_t TPing::RoundTripMicroseconds() const
{
    return EchoClient ? EchoClient->RoundTripMicroseconds() : 0;
}

std::chrono::system_clock::time_point TPing::SentAt() const
{
    return EchoClient ? EchoClient->SentAt() : std::chrono::system_clock::time_point{};
}

int TPing::TargetFamily() const
{
    // A new address clears the resolved state, so this drops back to 0 until the next send
    // resolves it.
    if (!EchoClient || !EchoClient->IsResolved())
        return 0;
    return EchoClient->TargetIsIPv6() ? 6 : 4;
}

void TPing::ForwardNotice(TICMP *Sender, const std::string &Msg)
{
    // One send can raise this twice: a name that fails to resolve gives "Unable to resolve" and
    // then "Invalid host address".
    OnDisplay(this, Sender, QString::fromStdString(Msg));
}

void TPing::ForwardSending(TICMP *Sender)
{
    OnEchoRequest(this, Sender);
}

void TPing::ForwardReplied(TICMP *Sender, int32_t ReplyCount)
{
    // The last argument is the reply count, although the event type calls it Error: 0 means no
    // reply, and the cause is in ErrorNumber.
    OnEchoReply(this, Sender, ReplyCount);
}
