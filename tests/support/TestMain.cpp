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
    // Widget tests render with one known font so geometry does not depend on the machine.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id < 0) {
        std::fprintf(stderr, "test font DejaVuSans.ttf is missing (package fonts-dejavu-core)\n");
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setPixelSize(13);
    QApplication::setFont(font);
#endif
    return RUN_ALL_TESTS();
}
