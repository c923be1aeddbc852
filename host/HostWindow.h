#pragma once
// The host's own window: the list of pages, a status line in the page's language,
// and the host side of the message protocol (docking the page beside this window).
#include "PluginLoader.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

struct PageEntry {
    const char *file;
    const char *caption;
    const char *hint;
    int32_t helpId;
    uint32_t validOsMask;
};

// The pages this host knows; IP-Ping is valid on every version the Info list names.
inline constexpr PageEntry IpPingPage{"Pinvale.so", "IP-Ping", "Netzwerk: Erreichbarkeit eines Rechners prüfen", 731,
                                      PINVALE_VALID_OS_MASK_ALL};

class HostWindow : public QWidget {
    Q_OBJECT
public:
    HostWindow(PluginLoader &plugin, int32_t osType, int32_t languageId, uint32_t validOsMask);
    ~HostWindow() override;

    // Creates the page docked to the right of this window; false when none came up,
    // after telling the user why.
    [[nodiscard]] bool createPage();
    [[nodiscard]] QWidget *page() const { return page_; }
    void freePage();
    void sendToPage(int32_t command, int32_t argument);
    [[nodiscard]] QString statusText() const { return status_->text(); }
    // Puts host into the page's host field and applies the page, as its Ping button does.
    void pingFromPage(const QString &host);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    enum class PageState { None, Failed, Open, Hidden, Closed };
    [[nodiscard]] QString text(const char *english, const char *german) const;
    void setPageState(PageState state);
    void openPage();
    void dockPage();
    void applyPage();

    PluginLoader &plugin_;
    int32_t osType_;
    int32_t languageId_;
    uint32_t validOsMask_;
    uint32_t hostMessage_;
    QPointer<QWidget> page_;
    bool pageCreated_ = false;
    QListWidget *pages_;
    QLabel *status_;
    QPushButton *apply_;
};
