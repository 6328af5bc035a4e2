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
    const int result = RUN_ALL_TESTS();
    // 77: every selected case skipped (CTest shows the test as skipped, not passed).
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    if (result == 0 && tests.successful_test_count() == 0 && tests.skipped_test_count() > 0)
        return 77;
    return result;
}
