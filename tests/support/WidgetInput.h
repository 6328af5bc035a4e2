#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Synthetic input for widget tests. Every event goes through QApplication::sendEvent, so the
// application's event filters see it as they see real input; pictures come from rendering.
// PlatformKey and PlatformType go one step further down, the way the platform delivers keys.
namespace TestSupport {

inline void SendMouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QPoint *globalPos = nullptr)
{
    const QPoint global = globalPos ? *globalPos : target->mapToGlobal(pos);
    QMouseEvent event(type, QPointF(pos), QPointF(global), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

inline void Press(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

inline void Release(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
}

inline void Move(QWidget *target, const QPoint &pos, Qt::MouseButtons buttons = Qt::NoButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseMove, pos, Qt::NoButton, buttons, modifiers);
}

inline void Click(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    Press(target, pos, button, modifiers);
    Release(target, pos, button, modifiers);
}

inline void DoubleClick(QWidget *target, const QPoint &pos)
{
    Click(target, pos);
    SendMouse(target, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    Release(target, pos);
}

inline void Key(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// A key as the platform delivers it to a shown window: the shortcut override, the shortcut map
// (a matching shortcut takes the key), then the key press for the window's focus widget, and the
// release; modifiers are pressed and released around it.
inline void PlatformKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                        const QString &text = QString())
{
    QTest::sendKeyEvent(QTest::Click, window->windowHandle(), key, text, modifiers);
}

// Typed characters, one platform key each (its code is the upper-case character).
inline void PlatformType(QWidget *window, const QString &text)
{
    for (const QChar ch : text)
        PlatformKey(window, Qt::Key(ch.toUpper().unicode()), Qt::NoModifier, QString(ch));
}

// The pointer entering and leaving a widget.
inline void Enter(QWidget *target, const QPoint &pos = QPoint(1, 1))
{
    QEnterEvent event(QPointF(pos), QPointF(target->mapTo(target->window(), pos)), QPointF(target->mapToGlobal(pos)));
    QApplication::sendEvent(target, &event);
}

inline void Leave(QWidget *target)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(target, &event);
}

// The widget as it paints now, over a background of AFill.
inline QImage Render(QWidget &widget, const QColor &AFill = Qt::magenta)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(AFill);
    widget.render(&image);
    return image;
}

} // namespace TestSupport
