#pragma once

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QString>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace RtlTest {

// Replaces the process-wide settings for one scope and puts the previous ones back.
class TFormatSettingsScope {
public:
    explicit TFormatSettingsScope(const Rtl::TFormatSettings &settings)
        : FSaved(Rtl::FormatSettings())
    {
        Rtl::FormatSettings() = settings;
    }
    ~TFormatSettingsScope() { Rtl::FormatSettings() = FSaved; }
    TFormatSettingsScope(const TFormatSettingsScope &) = delete;
    TFormatSettingsScope &operator=(const TFormatSettingsScope &) = delete;

private:
    Rtl::TFormatSettings FSaved;
};

// The client's settings with another decimal separator.
inline Rtl::TFormatSettings ClientWithDecimal(QChar separator)
{
    Rtl::TFormatSettings s = Rtl::TFormatSettings::Client();
    s.DecimalSeparator = separator;
    return s;
}

// Expected texts are written with "," as the decimal separator.
inline QString WithDecimal(QString text, QChar separator) { return text.replace(u',', separator); }

// Parameter of the suites that run under both decimal separators.
class DecimalSeparatorTest : public ::testing::TestWithParam<char16_t> {
protected:
    QChar Separator() const { return QChar(GetParam()); }
    QString Expect(const char *text) const
    {
        return WithDecimal(QString::fromUtf8(text), Separator());
    }

private:
    TFormatSettingsScope FScope{ClientWithDecimal(QChar(GetParam()))};
};

inline std::string SeparatorName(const ::testing::TestParamInfo<char16_t> &info)
{
    return info.param == u',' ? "Comma" : "Point";
}

} // namespace RtlTest

#define RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(Suite)                                                 \
    INSTANTIATE_TEST_SUITE_P(BothSeparators, Suite, ::testing::Values(u',', u'.'),                 \
                             RtlTest::SeparatorName)
