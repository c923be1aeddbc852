// The contract header in a host built as C++17 with -fno-rtti: it compiles, links
// against the platform library alone, and its helpers tell a message from an event.
#include <lintaro/pinvale.h>

#include <QApplication>
#include <cstdio>

#if defined(__GXX_RTTI) || __cplusplus != 201703L
#error "built as C++17 without RTTI, as the hosts this guards"
#endif

namespace {

// Failed checks add up here, and main turns any count above zero into exit status 1.
int failures = 0;

// A failure is printed and counted but does not end the run, so the later checks still execute.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

class Receiver : public QWidget {
public:
    // Starts at -1, so the 300 that main expects can come only from a delivered width command.
    int width = -1;

protected:
    bool event(QEvent *e) override
    {
        // from() gives null for anything but a message of this type, and such events go on to
        // QWidget, which still needs them.
        if (const PinvaleMessage *m = PinvaleMessage::from(e, PinvaleHostMessage())) {
            if (m->wParam() == PINVALE_CMD_WIDTH)
                width = m->lParam();
            return true;
        }
        return QWidget::event(e);
    }
};

int32_t answerYes(void *, int32_t, const char *)
{
    return PINVALE_BOX_YES;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Receiver receiver;
    check(PinvaleHostMessage() != 0, "the host message has an id");
    QEvent plain{QEvent::Type(PinvaleHostMessage())};
    // The event carries the right type number but is a bare QEvent, so the number alone must not
    // be enough for from().
    check(PinvaleMessage::from(&plain, PinvaleHostMessage()) == nullptr, "a plain event of the type is no message");
    check(PinvaleSendCommand(&receiver, PINVALE_CMD_WIDTH, 300), "a command goes out");
    check(receiver.width == 300, "and arrives as a message");
    check(PinvaleFindPage() == nullptr, "no page without ModulCreate");
    check(PinvaleCreateError() == PINVALE_CREATE_OK && *PinvaleCreateErrorText() == '\0', "no reason before creation");
    PinvaleSetBoxHandler(answerYes, nullptr);
    PinvaleSetBoxHandler(nullptr, nullptr);
    check(PINVALE_OS_BIT(PINVALE_OS_TYPE_LINUX) & PINVALE_VALID_OS_MASK_ALL, "the Linux code is in the mask");
    // Code n takes bit n - 1: code 18 gives 1 << 17, which is 0x20000, while 0 and 19 lie outside
    // the range and give no bit.
    check(PINVALE_OS_BIT(0) == 0 && PINVALE_OS_BIT(19) == 0 && PINVALE_OS_BIT(18) == 0x20000u, "the bit rule");
    if (failures == 0)
        std::printf("the contract header serves a C++17 host without RTTI\n");
    return failures == 0 ? 0 : 1;
}
