#pragma once

#include "Platform/Html/Html.Panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>

#include <cstdlib>
#include <memory>

// A shown panel of a known size with helpers to read its pixels and to click it the way the
// window system would: synthetic events sent straight to the viewport.
class HtmlPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Panel = std::make_unique<Html::THtmlPanel>();
        Panel->resize(400, 300);
        Panel->show();
    }

    void Load(const QString &css, const QString &html)
    {
        Panel->SetStyleSheet(css);
        Panel->SetHtml(html);
    }

    Html::THtmlElement Id(const QString &id) const { return Panel->ElementById(id); }

    QImage Grab() const { return Panel->viewport()->grab().toImage(); }

    QColor PixelAt(QPoint p) const { return Grab().pixelColor(p); }

    // The centre of an element on screen; asserts that the element is shown.
    QPoint Centre(const QString &id) const
    {
        const QRect r = Panel->ViewRect(Id(id));
        EXPECT_FALSE(r.isEmpty()) << id.toStdString();
        return r.center();
    }

    QColor ColourOf(const QString &id) const { return PixelAt(Centre(id)); }

    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *viewport = Panel->viewport();
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }

    void Click(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        Send(QEvent::MouseButtonPress, at, button, button, modifiers);
        Send(QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
    }

    void MoveTo(QPoint at) { Send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }

    std::unique_ptr<Html::THtmlPanel> Panel;
};

// Colours compare per channel with a small tolerance: antialiasing and compositing round.
inline ::testing::AssertionResult NearColour(const QColor &actual, const QColor &expected, int tolerance = 6)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << " is not near "
                                         << expected.name().toStdString();
}
