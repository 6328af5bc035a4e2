#pragma once

// What the main window says of the server and its database: the status bar's notice, where it
// stands, and whether a text reads as Russian (no word of the transport's English).

#include "Acceptance.User.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

namespace Acceptance {

inline const QString kServerState = QStringLiteral("lblSERVER_STATE");
inline const QString kNoServer = QStringLiteral("Нет связи с сервером");

// What the status bar's notice says, where it is, and whether it lies over the work area or
// under a toast.
struct TNoticeSeen {
    bool Shown = false;
    QString Text;
    bool OverWork = false;
    bool InBar = false;
    bool UnderToast = false;

    QString Describe() const
    {
        return Shown ? QStringLiteral("\"%1\"%2%3")
                           .arg(Text, OverWork ? QStringLiteral(" over the work area") : QString(),
                                InBar ? QString() : QStringLiteral(" outside the status bar"))
                     : QStringLiteral("no notice");
    }
};

// On the main thread.
inline TNoticeSeen Notice()
{
    TNoticeSeen seen;
    auto *label = qobject_cast<QLabel *>(TUser::Widget(kServerState));
    if (!label || !label->isVisible())
        return seen;
    seen.Shown = true;
    seen.Text = label->text();
    const QRect notice(label->mapToGlobal(QPoint(0, 0)), label->size());
    if (QWidget *work = TUser::Widget(QStringLiteral("paFR_PLACEHOLDER")))
        seen.OverWork = notice.intersects(QRect(work->mapToGlobal(QPoint(0, 0)), work->size()));
    if (QWidget *bar = TUser::Widget(QStringLiteral("paSTATUS")))
        seen.InBar = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()).contains(notice);
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        seen.UnderToast = seen.UnderToast || (toast->isVisible() && toast->frameGeometry().intersects(notice));
    return seen;
}

// A text a Russian user reads: no word of the transport's English.
inline bool ReadsRussian(const QString &AText)
{
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    return !AText.contains(english);
}

} // namespace Acceptance
