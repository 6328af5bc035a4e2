#ifdef VELMORA_GUI_TESTS
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
#ifdef VELMORA_GUI_TESTS
    // Widget tests render with one font of their own so geometry does not depend on the machine.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(VELMORA_TEST_FONT));
    if (id < 0) {
        std::fprintf(stderr, "test font %s is missing\n", VELMORA_TEST_FONT);
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setPixelSize(13);
    QApplication::setFont(font);
#endif
    return RUN_ALL_TESTS();
}
