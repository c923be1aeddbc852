// The run events of the published header: implemented here, in the one library that
// host and page share, so that both see one meta-object.
#include <lintaro/pinvale.h>

PinvaleRun::PinvaleRun(QObject *page) : QObject(page)
{
    setObjectName(QStringLiteral(PINVALE_RUN_OBJECT));
}

PinvaleRun::~PinvaleRun() = default;
