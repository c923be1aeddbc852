#pragma once
// The one module-wide record that the exports, the template and the page share.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

struct TModuleState {
    uint16_t HostMessageId = 0;
    int32_t LanguageId = 0;
    int32_t OsType = 0;
    uint32_t ValidOsMask = 0;
    uint32_t OsBit = 0;
    bool PageApplicable = false;
    bool OkPressed = false;
    bool UndoPressed = false;
    bool SettingsChanged = false;
    QString PageHint;
    // Clears itself when the page is destroyed, however that happens.
    QPointer<QWidget> PageInstance;
};

extern TModuleState ModuleState;

// The five functions the host resolves by name; everything else stays hidden.
#define PINVALE_EXPORT extern "C" __attribute__((visibility("default")))
