// The widget half of the error log: the notify guard of the application object.

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.Application.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// These need the widget application that the client runs on.
bool HasWidgetApplication() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

// Throws from its event handler for QEvent::User alone. Other events, such as those Qt sends on
// its own, go to QObject and pass without an error.
class ThrowingObject : public QObject {
public:
    bool event(QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::User)
            throw std::runtime_error("thrown by an event handler");
        return QObject::event(AEvent);
    }
};

// Installs a handler anew for each test and points its log into a temporary folder that goes away
// with the fixture. A test that finds no log file can therefore conclude that nothing was written
// during that test.
class WidgetErrorLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Install comes first because Instance() is null until then, and the next line
        // dereferences it.
        TExceptionHandler::Install();
        TExceptionHandler::Instance()->SetLogPath(FDir.filePath(QStringLiteral("errors.log")));
    }

    void TearDown() override
    {
        // The interface callbacks go first: they may hold references to locals of the test body,
        // which is already gone when TearDown runs.
        TExceptionHandler::SetUserInterface({});
        TExceptionHandler::Uninstall();
        Threading::SetQueuedExceptionHandler({});
    }

    QTemporaryDir FDir;
};

TEST_F(WidgetErrorLog, DescribesActiveFormFocusAndTheWidgetUnderThePointer)
{
    ASSERT_TRUE(HasWidgetApplication()) << "test_kvtClient must run on the QApplication test main";
    TExceptionHandler::SetUserInterface(TExceptionGuardApplication::WidgetUserInterface());
    QWidget form;
    form.setObjectName(QStringLiteral("frmMain"));
    form.setGeometry(100, 100, 300, 200);
    auto *edit = new QLineEdit(&form);
    edit->setObjectName(QStringLiteral("edtName"));
    edit->setGeometry(10, 10, 100, 24);
    auto *button = new QPushButton(QStringLiteral("OK"), &form);
    button->setObjectName(QStringLiteral("btnSave"));
    button->setGeometry(150, 100, 80, 30);
    // A disabled button must still be named as the control under the pointer, although it takes no
    // mouse input.
    button->setEnabled(false);
    form.show();
    QApplication::setActiveWindow(&form);
    edit->setFocus();
    // The button covers x 150 to 229 and y 100 to 129 of the form, so (160, 110) lies inside it
    // and outside the edit. Focus and pointer thus name two different controls.
    QCursor::setPos(form.mapToGlobal(QPoint(160, 110)));
    const QString lines = TExceptionHandler::Instance()->DescribeUIContext();
    EXPECT_TRUE(lines.contains(QStringLiteral("Активная форма:   frmMain (QWidget)\r\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Активный контрол: frmMain > edtName (QLineEdit)\r\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Контрол под мышью: frmMain > btnSave (QPushButton)\r\n"))) << lines.toStdString();
}

TEST_F(WidgetErrorLog, ErrorBoxIsAModalCriticalMessageWithOk)
{
    ASSERT_TRUE(HasWidgetApplication()) << "test_kvtClient must run on the QApplication test main";
    TExceptionHandler::SetUserInterface(TExceptionGuardApplication::WidgetUserInterface());
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Queued before the box opens, because ShowUserDialog blocks in the box's own event loop. The
    // timer fires inside that loop, copies what the box shows into the locals, and accept() lets
    // ShowUserDialog return.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Falls back to the first message box among the top-level widgets when no modal widget is
        // reported as active.
        if (!box)
            for (QWidget *widget : QApplication::topLevelWidgets())
                box = box ? box : qobject_cast<QMessageBox *>(widget);
        ASSERT_NE(box, nullptr);
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->accept();
    });
    const std::runtime_error error("boom");
    TExceptionHandler::Instance()->ShowUserDialog(&error, QString());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Произошла ошибка:\r\n\r\nruntime_error: boom\r\n\r\n"))) << text.toStdString();
}

TEST_F(WidgetErrorLog, GuardedDeliveryLogsWhatAnEventHandlerThrows)
{
    QStringList shown;
    // The first callback, which supplies the interface state, stays null; the second replaces the
    // message box and keeps its text, so the test does not block.
    TExceptionHandler::SetUserInterface({nullptr, [&shown](const QString &AText) { shown.append(AText); }});
    ThrowingObject receiver;
    QEvent event(QEvent::User);
    // The exception leaves ThrowingObject::event, passes through notify and is stopped in
    // NotifyGuarded, which then returns false instead of a delivery result.
    const bool handled = TExceptionGuardApplication::NotifyGuarded(
        &receiver, [&] { return QCoreApplication::instance()->notify(&receiver, &event); });
    EXPECT_FALSE(handled);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("runtime_error: thrown by an event handler")));
    QFile log(TExceptionHandler::Instance()->LogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Сообщение:    thrown by an event handler")));
}

TEST_F(WidgetErrorLog, GuardedDeliveryPassesTheResultThrough)
{
    QObject receiver;
    EXPECT_TRUE(TExceptionGuardApplication::NotifyGuarded(&receiver, [] { return true; }));
    // A delivery without an exception must not touch the log: even an empty file would fail here.
    EXPECT_FALSE(QFile::exists(TExceptionHandler::Instance()->LogPath()));
}

} // namespace

