/* lintaro/pinvale.h: the contract between a Lintaro host and a page library
 * such as Pinvale.so (the IP-Ping page).
 *
 * Build a host with  pkg-config --cflags --libs lintaro-pinvale
 * and load the page with dlopen() from  pkg-config --variable=pagedir lintaro-pinvale.
 *
 * Rules
 * - Thread: create the QApplication before ModulCreate and call every export,
 *   and send every host message, on the thread that owns it.
 * - Strings: Caption and PageHint are UTF-8, may be NULL (read as empty), and are
 *   copied before ModulCreate returns; the host keeps ownership.
 * - Exceptions: ModulSaveChanges runs the page's OK action and lets the C++
 *   exceptions it raises (derived from std::exception, what() in UTF-8) pass to
 *   the caller: call it from C++ inside try/catch. The other exports never throw.
 * - Re-entry: every export may be called from inside a broadcast of the page
 *   (commands 200 and 9999) or while one of the page's dialogs is open.
 *   ModulFree called there answers 1 at once, and from then on every export
 *   answers as if the page were gone; the page itself is destroyed once its
 *   handlers have returned, as a deferred delete (QObject::deleteLater). Host
 *   command 0 ends a page the same way.
 * - Unloading: before dlclose(), call ModulFree and then
 *   QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), so that
 *   no page outlives the library's code. ModulFree ends every page the library
 *   created: a second ModulCreate without ModulFree leaves the first page on screen,
 *   unreachable through the exports, until then. Once the QApplication is gone no
 *   page can be destroyed: ModulFree and ModulSaveChanges then answer 1 as if the
 *   page were gone, and a library whose page is left that way stays mapped until
 *   the process ends, dlclose() or not.
 * - Creation: ModulCreate answers 0 whether or not the page came up. The page that
 *   came up is the top-level QWidget whose dynamic property PINVALE_PAGE_PROPERTY
 *   is true; PinvaleFindPage() below returns it, or nullptr when creation failed,
 *   and PinvaleCreateError() says why. Only the page of the last ModulCreate carries
 *   the property: the page before it is no longer the host's from the moment
 *   ModulCreate is called, whether or not the new one comes up.
 * - Boxes: the page opens modal message boxes (the "Big" notice at a screen density
 *   other than 96 DPI, error reports, the Info list, questions). A host without a
 *   display, or one that shows them its own way, takes them with
 *   PinvaleSetBoxHandler below. While a box is open the page counts as inside its
 *   handler (see Re-entry), so freeing it then is safe, from the box handler or a
 *   timer alike.
 * - Settings: the page keeps its host, favourites and numbers in PINGINI.ini, and
 *   creating a page that applies writes to it; the template reads the OS-check
 *   switch from registry.reg and may create its key there. Both files lie in the
 *   config directory: $LINTARO_CONFIG_DIR, else ${XDG_CONFIG_HOME:-$HOME/.config}/lintaro.
 *   A host whose pages must not touch the user's settings sets LINTARO_CONFIG_DIR
 *   before ModulCreate.
 * - Registry viewer: the page's Registry lookup button starts lintaro-regedit from
 *   the host program's directory (QCoreApplication::applicationDirPath()), else from
 *   PATH. The installed viewer is  pkg-config --variable=regedit lintaro-pinvale.
 * - Geometry: positions (Left, Top; commands 10, 11) are screen pixels, clamped to
 *   PINVALE_COORD_MIN..PINVALE_COORD_MAX. Sizes (Width, Height; commands 12, 13)
 *   are pixels at 96 logical DPI, clamped to 0..PINVALE_EXTENT_MAX. At another
 *   logical DPI the page scales itself, its controls, fonts and the sizes it is
 *   given by 96/DPI (at 120 DPI to 80 %, at 72 DPI to 133 %); the DPI is read once,
 *   at creation.
 */
#ifndef LINTARO_PINVALE_H
#define LINTARO_PINVALE_H

#include <stdint.h>

/* The host message: registered under this name by the host and by every page, so
 * that all of them share one id (see PinvaleRegisterMessage). */
#define PINVALE_MESSAGE_NAME "Morvane"

/* Host message commands (wParam). A message with a negative wParam or lParam is
 * ignored by the page. */
enum {
    PINVALE_CMD_CLOSE = 0,     /* to the page: close and destroy it; lParam not looked at */
    PINVALE_CMD_LEFT = 10,     /* to the page: left edge := lParam (0 is taken as 1) */
    PINVALE_CMD_TOP = 11,      /* to the page: top edge := lParam (0 is taken as 1) */
    PINVALE_CMD_WIDTH = 12,    /* to the page: width := lParam, 0 included */
    PINVALE_CMD_HEIGHT = 13,   /* to the page: height := lParam, 0 included */
    PINVALE_CMD_ACCEPT = 100,  /* to the page: accepted, no effect */
    PINVALE_CMD_SHOW = 200,    /* to the page: show it and bring it to the front;
                                  broadcast by the page (lParam 0) when the user picks
                                  its window switch (F12) */
    PINVALE_CMD_APPLIED = 9999 /* broadcast by the page when its OK action ran; lParam
                                  is PINVALE_APPLIED_AFTER_UNDO or PINVALE_APPLIED.
                                  Every other code is ignored by the page. */
};

/* lParam of PINVALE_CMD_APPLIED. */
enum {
    PINVALE_APPLIED_AFTER_UNDO = 1, /* the user pressed Undo ("Cancel") at least once */
    PINVALE_APPLIED = 2
};

/* Geometry limits: a screen holds no more. */
#define PINVALE_COORD_MIN (-16384)
#define PINVALE_COORD_MAX 16384
#define PINVALE_EXTENT_MAX 8192

/* The dynamic property that marks the page of the last successful ModulCreate. */
#define PINVALE_PAGE_PROPERTY "pinvalePage"

/* The page's design size in pixels at 96 DPI (Width, Height of ModulCreate): at this
 * size every control shows whole. */
#define PINVALE_DESIGN_WIDTH 292
#define PINVALE_DESIGN_HEIGHT 433

/* OsType and ValidOsMask. The host's codes 1..18 name Windows versions; Linux has
 * none of its own. A page applies when ValidOsMask holds PINVALE_OS_BIT(OsType); one
 * that does not shows only its title, help, Info and Registry buttons, unless the
 * registry value BSControl (dword, HKEY_CURRENT_USER\Software\Morvane\Lintaro)
 * is 0. A host on Linux passes PINVALE_OS_TYPE_LINUX with PINVALE_VALID_OS_MASK_ALL,
 * every version the page's Info list names, so that the page applies. */
#define PINVALE_OS_TYPE_LINUX 13
#define PINVALE_VALID_OS_MASK_ALL 0x1FFFu
#define PINVALE_OS_BIT(os_type) ((os_type) >= 1 && (os_type) <= 18 ? 1u << ((os_type) - 1) : 0u)

/* Why the last ModulCreate brought no page up (PinvaleCreateError). */
enum {
    PINVALE_CREATE_OK = 0,             /* the page came up, or no ModulCreate ran yet */
    PINVALE_CREATE_NO_APPLICATION = 1, /* no QApplication, or not called on its thread */
    PINVALE_CREATE_NO_PERMISSION = 2,  /* the system gives this process neither an ICMP
                                          ping socket (net.ipv4.ping_group_range) nor a
                                          raw socket (CAP_NET_RAW): it cannot ping */
    PINVALE_CREATE_FAILED = 3          /* another error; the text names it */
};

/* The kinds of the page's boxes, and the answers to a question. */
enum {
    PINVALE_BOX_NOTICE = 1,  /* a text with an OK button: a notice, the Info list, an error report */
    PINVALE_BOX_QUESTION = 2 /* a Yes/No question */
};
enum {
    PINVALE_BOX_NO = 0,
    PINVALE_BOX_YES = 1
};

#ifdef __cplusplus
extern "C" {
#endif

/* The five exports of a page library, resolved by name with dlsym(). */

/* 1 after the user pressed Undo ("Cancel") at least once in this library's
 * lifetime, else 2. */
int32_t ModulNr(void);
/* Runs the page's OK action (the IP-Ping page pings the host it shows, and
 * broadcasts PINVALE_CMD_APPLIED) and answers 1. Without a page, on a page that
 * does not apply to the running system, or once the QApplication is gone, nothing
 * runs and it answers 1. */
int32_t ModulSaveChanges(void);
/* 0 unless the page changed system settings (the IP-Ping page never does); then 1,
 * or 2 once its OK action ran. */
int32_t ModulChanged(void);
/* Destroys the page, and every earlier page this library created that still lives;
 * 1 when done (or when there is none), 0 if destroying raised. */
int32_t ModulFree(void);
/* Builds and shows the page at Left, Top with Width x Height. OsType: the host's
 * code of the running system, 1..18; ValidOsMask: bit n-1 set = the page applies to
 * OsType n; a page that does not apply shows only its title, help, Info and
 * Registry buttons. LanguageId 1 = English, anything else = German. HelpId selects
 * the help texts. Always answers 0; see "Creation" above. */
int32_t ModulCreate(int32_t Left, int32_t Top, int32_t Width, int32_t Height, int32_t OsType,
                    int32_t LanguageId, const char *Caption, const char *PageHint,
                    uint32_t ValidOsMask, int32_t HelpId);

typedef int32_t (*ModulNrProc)(void);
typedef int32_t (*ModulSaveChangesProc)(void);
typedef int32_t (*ModulChangedProc)(void);
typedef int32_t (*ModulFreeProc)(void);
typedef int32_t (*ModulCreateProc)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   const char *, const char *, uint32_t, int32_t);

/* In liblintaro-platform, which a host links (pkg-config --libs): */

/* The process-wide id of a message name, the same for every caller that registers
 * the same name (compared without regard to case); 0 when no id is left. A
 * registered id is also the QEvent::Type its messages travel as. */
uint32_t PinvaleRegisterMessage(const char *name);

/* After ModulCreate: PINVALE_CREATE_OK when its page came up, else why not; and the
 * reason as an English text in UTF-8 ("" with PINVALE_CREATE_OK), valid until the
 * next ModulCreate. */
int32_t PinvaleCreateError(void);
const char *PinvaleCreateErrorText(void);

/* Takes the box a page would open: its kind (PINVALE_BOX_*) and its text in UTF-8,
 * valid for the call. Answers PINVALE_BOX_YES or PINVALE_BOX_NO to a question; the
 * answer to a notice is not read. Called on the thread of the exports, inside the
 * export or page handler that opens the box; it may call the exports. */
typedef int32_t (*PinvaleBoxHandler)(void *context, int32_t kind, const char *text);
/* From now on every box of every page goes to handler, with context, instead of a
 * modal QMessageBox; NULL gives the pages their own boxes back. */
void PinvaleSetBoxHandler(PinvaleBoxHandler handler, void *context);

#ifdef __cplusplus
}

#include <QApplication>
#include <QEvent>
#include <QWidget>

/* A host message. Send it to the page with QCoreApplication::sendEvent (it is
 * handled synchronously); the page broadcasts its own to every top-level widget the
 * same way. Receive it in QWidget::event of a top-level widget, through from(): an
 * event of the message's type that is not a PinvaleMessage is not to be read. */
class __attribute__((visibility("default"))) PinvaleMessage : public QEvent {
public:
    PinvaleMessage(uint32_t message, int32_t wParam, int32_t lParam);
    ~PinvaleMessage() override;

    uint32_t message() const { return message_; }
    int32_t wParam() const { return wParam_; }
    int32_t lParam() const { return lParam_; }

    /* The message in e, or nullptr unless e is a PinvaleMessage of that message id.
     * Out of line, so that hosts built with -fno-rtti can use it too. */
    static const PinvaleMessage *from(const QEvent *e, uint32_t message);

private:
    uint32_t message_;
    int32_t wParam_;
    int32_t lParam_;
};

/* The host message's id, registered on first use. */
inline uint32_t PinvaleHostMessage()
{
    return PinvaleRegisterMessage(PINVALE_MESSAGE_NAME);
}

/* Sends a command to the page; false when there is no page or no message id. */
inline bool PinvaleSendCommand(QWidget *page, int32_t command, int32_t argument)
{
    const uint32_t id = PinvaleHostMessage();
    if (!page || id == 0)
        return false;
    PinvaleMessage msg(id, command, argument);
    QCoreApplication::sendEvent(page, &msg);
    return true;
}

/* The page of the last ModulCreate, or nullptr if it did not come up or is gone. */
inline QWidget *PinvaleFindPage()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->property(PINVALE_PAGE_PROPERTY).toBool())
            return w;
    return nullptr;
}

/* ==== What a host may use of the page, and how its runs end (C++) ====
 *
 * The page's objects a host may use, found under the page (PinvaleFindPage) with
 * QObject::findChild by name; nothing else of the page is part of the contract:
 *
 *   "EditPing"  QLineEdit       the host to ping. setText() before ModulSaveChanges
 *                               chooses it for the next run; the settings file keeps
 *                               what the user typed.
 *   "MemoPing"  QPlainTextEdit  the log, one line per text block, emptied when a run
 *                               starts (QPlainTextEdit::textChanged tells of each line).
 *                               Read it, never write it; its words are for people, not
 *                               for working out how a run went: PinvaleRun says that.
 *   "Ping"      QObject         the ping component. Its int properties "Size" (bytes of
 *                               echo data), "Timeout" (milliseconds) and "TTL" (time to
 *                               live, the hop limit for IPv6), set with
 *                               QObject::setProperty, hold for the following runs
 *                               without being stored; the page checks their range when
 *                               it sends. Its int property "Family" chooses the family
 *                               of the runs that follow: 0, the page's own and the
 *                               default, pings a name over IPv4 when it has an IPv4
 *                               address, else over IPv6; 4 or 6 pings over that family
 *                               only: a name without such an address ends the run
 *                               PINVALE_RUN_UNRESOLVED with PINVALE_LOOKUP_NO_DATA, an
 *                               address of the other family with
 *                               PINVALE_LOOKUP_WRONG_FAMILY. Another value is a range
 *                               error when the run starts (PINVALE_RUN_FAILED).
 *   PINVALE_RUN_OBJECT  PinvaleRun  each run's start and outcome as typed values
 *                               (PinvaleFindRun).
 *
 * A run is one OK action (ModulSaveChanges, or the user's Ping button). PinvaleRun
 * emits started() when it begins and ended() when its outcome is known: inside
 * ModulSaveChanges for a numeric address, later from the event loop for a name.
 * Every started() is followed by one ended() unless the page is freed first; a run
 * started while a name lookup is pending ends the old one as cancelled. No run
 * starts on a page that does not apply (PinvaleRun::applies) or when the OK action
 * raises before its lookup: after ModulSaveChanges without started(), nothing runs.
 * Both signals are delivered directly on the page's thread; connect with the
 * member-function form of QObject::connect (no moc and no RTTI needed).
 */
#include <QObject>
#include <QString>

#define PINVALE_RUN_OBJECT "PinvaleRun"

/* PinvaleRunOutcome::result. */
enum PinvaleRunResult : int32_t {
    PINVALE_RUN_REPLIED = 0,    /* a reply came */
    PINVALE_RUN_NO_REPLY = 1,   /* the request left and got no reply: the timeout passed,
                                   or an ICMP error came back from the network */
    PINVALE_RUN_NOT_SENT = 2,   /* the request never left: the echo client or the system
                                   refused it (no route, a broadcast, a TTL of 0, ...) */
    PINVALE_RUN_UNRESOLVED = 3, /* the name lookup failed or was cancelled */
    PINVALE_RUN_FAILED = 4      /* an error was raised during the run and reported by the
                                   page as it reports errors: out of ModulSaveChanges for a
                                   numeric address, in the page's error box for a name */
};

/* PinvaleRunOutcome::status: for PINVALE_RUN_UNRESOLVED the lookup's error, otherwise
 * the echo status, 0 or one of the echo client's codes (11002 "Destination network
 * unreachable", 11010 "Request timed out", 11013 "TTL expired in transit", 11018
 * "Bad Destination", 11050 "General failure", ...), with its words in text. */
enum : uint32_t {
    PINVALE_LOOKUP_CANCELLED = 10004,
    PINVALE_LOOKUP_WRONG_FAMILY = 10047, /* an address of the family "Family" does not allow */
    PINVALE_LOOKUP_HOST_NOT_FOUND = 11001,
    PINVALE_LOOKUP_TRY_AGAIN = 11002, /* no name server answered: try again later */
    PINVALE_LOOKUP_NO_RECOVERY = 11003,
    PINVALE_LOOKUP_NO_DATA = 11004,   /* the name exists but has no address */
    PINVALE_ECHO_SUCCESS = 0,
    PINVALE_ECHO_TIMED_OUT = 11010
};

struct PinvaleRunStart {
    QString host;      /* the host text the run looks up */
    int32_t size = 0;  /* the component's numbers for this run */
    int32_t timeoutMs = 0;
    int32_t ttl = 0;
};

struct PinvaleRunOutcome {
    PinvaleRunResult result = PINVALE_RUN_FAILED;
    uint32_t status = 0;
    QString text;             /* the echo client's words for an echo status, the error's
                                 message for PINVALE_RUN_FAILED, empty after a lookup */
    QString host;             /* the host text of the run, as it started */
    QString address;          /* the address pinged, empty when none was found */
    int32_t family = 0;       /* 4 or 6; 0 without an address */
    int64_t sentAtUs = 0;     /* when the request went out: microseconds since the UNIX
                                 epoch (wall clock); 0 when it was not handed to the system */
    uint32_t roundTripUs = 0; /* replies only: microseconds from the send to the reply, as
                                 the echo client measured them */
    int32_t ttl = -1;         /* replies only: the reply's TTL (hop limit for IPv6) */
    uint32_t bytes = 0;       /* replies only: bytes of echoed data */
};

class __attribute__((visibility("default"))) PinvaleRun : public QObject {
    Q_OBJECT
public:
    explicit PinvaleRun(QObject *page);
    ~PinvaleRun() override;

    /* Whether the page applies to the running system; decided once, at creation. */
    bool applies() const { return applies_; }
    void setApplies(bool applies) { applies_ = applies; } /* the page's own */

Q_SIGNALS:
    void started(const PinvaleRunStart &start);
    void ended(const PinvaleRunOutcome &outcome);

private:
    bool applies_ = false;
};

/* The run events of page, or nullptr. */
inline PinvaleRun *PinvaleFindRun(const QWidget *page)
{
    return page ? page->findChild<PinvaleRun *>(QStringLiteral(PINVALE_RUN_OBJECT), Qt::FindDirectChildrenOnly)
                : nullptr;
}

#endif /* __cplusplus */

#endif /* LINTARO_PINVALE_H */
