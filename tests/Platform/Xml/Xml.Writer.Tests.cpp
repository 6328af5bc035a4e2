// The XML writer: number texts, the readable layout, escaping, and the Windows-1251 encoding.

#include "Platform/Xml/Xml.CodePage.h"
#include "Platform/Xml/Xml.Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Shared by the three number tests, each of which pairs a value with its exact expected text.
struct TNumberCase {
    const char *Name;
    double Value;
    const char *Text;
};

TEST(XmlFloatToText, SixSignificantDigits)
{
    // 1234567.89 keeps the digits 123457 and is padded to 1234570. 9999995 lies halfway and
    // carries into an eighth digit, giving 10000000, while 99999999 is rounded up to 1E8 and so
    // takes the exponent form. 1000.125 is exact in binary, a true tie, and goes to the even
    // 1000.12.
    const TNumberCase cases[] = {
        {"Zero", 0, "0"},
        {"NegativeZero", -0.0, "0"},
        {"Integer", 1000, "1000"},
        {"Negative", -16.67, "-16.67"},
        {"Fraction", 16.67, "16.67"},
        {"FractionAfterThousands", 1000.5, "1000.5"},
        {"SevenIntegerDigitsRounded", 1234567.89, "1234570"},
        {"BelowOneNoLeadingZero", 0.5, ".5"},
        {"HundredthsStayPlain", 0.0125, ".0125"},
        {"ExactlyOneHundredth", 0.01, ".01"},
        {"BelowOneHundredthExponent", 0.001234, "1.234E-3"},
        {"RoundingUpToTenToTheEighthKeepsItsZeros", 99999999, "1.00000E8"},
        {"TenToTheEighthExponent", 123456789, "1.23457E8"},
        {"SingleDigitExponent", 0.002, "2E-3"},
        {"RoundingCarriesIntoANewDigit", 9999995, "10000000"},
        {"LargestPlain", 12345678, "12345700"},
        {"TiesToEven", 1000.125, "1000.12"},
        {"VatRateNine", 9.09, "9.09"},
        {"VatRateTwenty", 20, "20"},
    };
    for (const TNumberCase &c : cases)
        EXPECT_EQ(Xml::FloatToText(c.Value), QLatin1String(c.Text)) << c.Name;
    // Values that aren't finite have fixed names instead of digits.
    EXPECT_EQ(Xml::FloatToText(std::numeric_limits<double>::quiet_NaN()), u"NAN");
    EXPECT_EQ(Xml::FloatToText(-std::numeric_limits<double>::infinity()), u"-INF");
}

TEST(XmlMoneyToText, KopecksWithEveryDigit)
{
    // As a double, 1.005 lies slightly below its decimal value, yet it must become 1.01, so
    // rounding the raw binary value to two places wouldn't do. Halves go away from zero here,
    // unlike the ties to even above, and no digit before the point is lost at 123456789.5.
    const TNumberCase cases[] = {
        {"Zero", 0, "0"},
        {"SevenIntegerDigitsKeepKopecks", 1234567.89, "1234567.89"},
        {"HalfNoLeadingZero", 0.5, ".5"},
        {"Whole", 1000, "1000"},
        {"TrailingZeroDropped", 12.30, "12.3"},
        {"HalfKopeckAwayFromZero", 1.005, "1.01"},
        {"NegativeHalfKopeckAwayFromZero", -2.675, "-2.68"},
        {"BelowHalfKopeckIsZero", 0.004, "0"},
        {"OneKopeck", 0.01, ".01"},
        {"NinePlusDigits", 123456789.5, "123456789.5"},
        {"BinaryNoise", 0.1 + 0.2, ".3"},
    };
    for (const TNumberCase &c : cases)
        EXPECT_EQ(Xml::MoneyToText(c.Value), QLatin1String(c.Text)) << c.Name;
}

TEST(XmlFixedMoneyToText, TwoDecimalsAfterAPoint)
{
    // Unlike the shorter money form, this one keeps two decimals and the zero before the point.
    // -0.004 rounds to zero and must drop its minus as well.
    const TNumberCase cases[] = {
        {"Zero", 0, "0.00"},
        {"NegativeBelowHalfKopeckIsZero", -0.004, "0.00"},
        {"Whole", 1000, "1000.00"},
        {"NoGrouping", 1234567.89, "1234567.89"},
        {"Half", 0.5, "0.50"},
        {"HalfKopeckAwayFromZero", 1.005, "1.01"},
        {"Negative", -12.3, "-12.30"},
        {"BinaryNoise", 0.1 + 0.2, "0.30"},
    };
    for (const TNumberCase &c : cases)
        EXPECT_EQ(Xml::FixedMoneyToText(c.Value), QLatin1String(c.Text)) << c.Name;
}

TEST(XmlWriter, ReadableLayoutWithTabsCrLfAndSelfClosingEmptyElements)
{
    Xml::TXmlWriter writer(u"1.0", u"windows-1251");
    writer.StartElement(u"Root");
    writer.StartElement(u"Item");
    // Attributes have to follow StartElement directly, while the start tag can still take them.
    writer.Attribute(u"id", u"1");
    writer.TextElement(u"Name", u"Text");
    writer.StartElement(u"Kind");
    writer.Attribute(u"type_id", u"1");
    // Text stays on the line of its tags, because a line break or a tab added there would become
    // part of the content.
    writer.ElementText(u"Bill");
    writer.EndElement();
    // An empty text gives the same self-closing form as an element that is ended without content.
    writer.TextElement(u"Empty", u"");
    writer.StartElement(u"Nothing");
    writer.EndElement();
    writer.EndElement();
    writer.EndElement();
    EXPECT_EQ(writer.Text(), QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                            "<Root>\r\n"
                                            "\t<Item id=\"1\">\r\n"
                                            "\t\t<Name>Text</Name>\r\n"
                                            "\t\t<Kind type_id=\"1\">Bill</Kind>\r\n"
                                            "\t\t<Empty/>\r\n"
                                            "\t\t<Nothing/>\r\n"
                                            "\t</Item>\r\n"
                                            "</Root>\r\n"));
}

TEST(XmlWriter, EscapesTheFourReservedCharactersInTextsAndAttributes)
{
    Xml::TXmlWriter writer(u"1.0", u"utf-8");
    writer.StartElement(u"R");
    // The apostrophe is left as it is: attribute values are written in double quotes, so it can't
    // end one.
    writer.Attribute(u"a", u"x\"<&>'");
    writer.TextElement(u"T", u"ООО \"Рога & копыта\" <Ромашка> 'a'");
    writer.EndElement();
    EXPECT_TRUE(writer.Text().contains(u"<R a=\"x&quot;&lt;&amp;&gt;'\">"));
    EXPECT_TRUE(writer.Text().contains(u"<T>ООО &quot;Рога &amp; копыта&quot; &lt;Ромашка&gt; 'a'</T>"));
}

TEST(XmlWriter, FlatLayoutWritesNoIndentation)
{
    // Flat drops only the tabs; each element still ends with CR LF, and empty elements still close
    // themselves.
    Xml::TXmlWriter writer(u"1.0", u"windows-1251", Xml::TXmlLayout::Flat);
    writer.StartElement(u"Root");
    writer.StartElement(u"Item");
    writer.Attribute(u"id", u"1");
    writer.EndElement();
    writer.TextElement(u"Name", u"Text");
    writer.EndElement();
    EXPECT_EQ(writer.Text(), QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                            "<Root>\r\n"
                                            "<Item id=\"1\"/>\r\n"
                                            "<Name>Text</Name>\r\n"
                                            "</Root>\r\n"));
}

TEST(XmlWriter, ForbiddenControlCharactersAreLeftOutAndAttributeLineBreaksBecomeReferences)
{
    Xml::TXmlWriter writer(u"1.0", u"utf-8");
    writer.StartElement(u"R");
    // U+0001 and U+FFFF aren't allowed in XML 1.0 and disappear. The tab and the line break are
    // written as references, because a parser turns the raw characters in an attribute into
    // spaces.
    writer.Attribute(u"a", QStringLiteral("x\u0001y\tz\r\nw\uFFFF"));
    // QStringLiteral takes its length from the array, so the text goes on after U+0000. In element
    // text the tab and the line feed stay raw.
    writer.TextElement(u"T", QStringLiteral("a\u0000b\u001Fc\u000Bd\te\nf"));
    writer.EndElement();
    EXPECT_TRUE(writer.Text().contains(u"<R a=\"xy&#9;z&#13;&#10;w\">")) << writer.Text().toStdString();
    EXPECT_TRUE(writer.Text().contains(QStringLiteral("<T>abcd\te\nf</T>"))) << writer.Text().toStdString();
    // The ampersand of a reference such as &#10; must not be escaped a second time.
    EXPECT_EQ(Xml::EscapeAttribute(QStringLiteral("\"A&B\"\n")), u"&quot;A&amp;B&quot;&#10;");
}

TEST(XmlCodePage, Windows1251HoldsCyrillicAndSignsButNotOtherScripts)
{
    EXPECT_TRUE(Xml::InWindows1251(U'A'));
    // Control characters belong to the code page even though the XML writer leaves them out.
    EXPECT_TRUE(Xml::InWindows1251(U'\u0001'));
    EXPECT_TRUE(Xml::InWindows1251(U'Ё'));
    EXPECT_TRUE(Xml::InWindows1251(U'я'));
    EXPECT_TRUE(Xml::InWindows1251(U'№'));
    EXPECT_TRUE(Xml::InWindows1251(U'€'));
    EXPECT_TRUE(Xml::InWindows1251(U'\u00A0'));
    EXPECT_FALSE(Xml::InWindows1251(U'α'));
    EXPECT_FALSE(Xml::InWindows1251(U'中'));
    EXPECT_FALSE(Xml::InWindows1251(U'😀'));
    // U+00E9 is in Latin-1 but not in Windows-1251, so a check for values below 0x100 wouldn't be
    // enough.
    EXPECT_FALSE(Xml::InWindows1251(U'\u00E9'));
    // A lone surrogate isn't a character. It is cast from a number because a character literal
    // can't name one.
    EXPECT_FALSE(Xml::InWindows1251(char32_t(0xD800)));
}

TEST(XmlCodePage, Windows1251BytesAndTheCharactersItLacks)
{
    const Xml::TCodePageText plain = Xml::ToWindows1251(QStringLiteral("Ёж №1"));
    // The literal is split before the 1, since a hex escape takes in all hex digits that follow it
    // and would read B91.
    EXPECT_EQ(plain.Bytes, QByteArray("\xA8\xE6 \xB9" "1"));
    EXPECT_EQ(plain.UnmappedCount, 0);

    // A Chinese character, an emoji (outside the BMP) and the Greek alpha twice.
    const Xml::TCodePageText lossy = Xml::ToWindows1251(QStringLiteral("a中b😀cαα"));
    // Each missing character becomes one question mark, including the emoji, which takes two
    // UTF-16 units.
    EXPECT_EQ(lossy.Bytes, QByteArray("a?b?c??"));
    // The count includes repeats, 中, 😀 and α twice, while Unmapped lists each character once, in
    // order of first appearance.
    EXPECT_EQ(lossy.UnmappedCount, 4);
    EXPECT_EQ(lossy.Unmapped, QStringLiteral("中😀α"));
}

} // namespace
