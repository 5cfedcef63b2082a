#pragma once

#include "firmware/firmware.h"

#include <QWidget>
#include <functional>

class QListWidget;

// The About box: the image's version, build date and origin, and this program's
// version line. A small tool window that stays on top; a click on the list hides it.
class TFAbout final : public QWidget {
    Q_OBJECT
public:
    // info is asked for each time the box is shown.
    explicit TFAbout(std::function<TFirmInfo()> info, QWidget* parent = nullptr);

    QListWidget* ListBox1() const { return m_list; }
    QStringList Lines() const;

    // Shows the box, or brings it to the front when it is already shown.
    void ShowAbout();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<TFirmInfo()> m_info;
    QListWidget* m_list = nullptr;
};
