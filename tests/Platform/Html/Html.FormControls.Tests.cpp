/*
 * Checks a parser that turns the text of one form object into a name, a class and an ordered list
 * of raw properties, and the readers that turn a raw value into a string, integer, boolean or set.
 * The parser keeps values as written, and the readers decode them separately. Failure is an empty
 * optional in both, with the parser also filling in a message that names the line.
 */
#include "Platform/Html/Html.FormControls.h"

#include <gtest/gtest.h>

namespace {

using namespace Html;

TEST(FormObject, ParsesNameClassAndPropertiesInOrder)
{
    QString error;
    const std::optional<TFormObject> object =
        ParseFormObject(u"\r\nobject edtLayWidth: TkvtEdit\r\n  Width = 74\r\n\r\n  Font.Name = 'Fira Sans'\r\nend\r\n", &error);
    ASSERT_TRUE(object) << error.toStdString();
    EXPECT_EQ(object->Name, QStringLiteral("edtLayWidth"));
    EXPECT_EQ(object->ClassName, QStringLiteral("TkvtEdit"));
    ASSERT_EQ(object->Properties.size(), 2);
    EXPECT_EQ(object->Properties[0].Name, QStringLiteral("Width"));
    EXPECT_EQ(object->Properties[0].Value, QStringLiteral("74"));
    EXPECT_EQ(object->Properties[0].Line, 3);
    EXPECT_EQ(object->Properties[1].Name, QStringLiteral("Font.Name"));
    // The quotes are still part of the value, as decoding them is left to FormString.
    EXPECT_EQ(object->Properties[1].Value, QStringLiteral("'Fira Sans'"));
    EXPECT_EQ(object->Properties[1].Line, 5);
}

TEST(FormObject, DefectsSayWhatAndWhere)
{
    struct TCase {
        const char *Name;
        const char16_t *Text;
        const char *Error;
    };
    // A missing "end" is reported at the last line of the text, here 2, and the other defects at
    // the line where they stand.
    const TCase cases[] = {
        {"empty", u"", "line 1: no object"},
        {"no header", u"Width = 74\nend", "line 1: \"object Name: TClass\" expected"},
        {"header without class", u"object edt\nend", "line 1: \"object Name: TClass\" expected"},
        {"truncated", u"object edt: TkvtEdit\nWidth = 74", "line 2: \"end\" missing"},
        {"no equals sign", u"object edt: TkvtEdit\nWidth 74\nend", "line 2: \"Name = Value\" expected"},
        {"bad property name", u"object edt: TkvtEdit\nFont..Name = 'x'\nend", "line 2: bad property name \"Font..Name\""},
        {"no value", u"object edt: TkvtEdit\nWidth =\nend", "line 2: no value for \"Width\""},
        {"trailing text", u"object edt: TkvtEdit\nend\nWidth = 74", "line 3: text after \"end\""},
    };
    for (const TCase &c : cases) {
        QString error;
        EXPECT_FALSE(ParseFormObject(QStringView(c.Text), &error)) << c.Name;
        EXPECT_EQ(error, QString::fromUtf8(c.Error)) << c.Name;
    }
}

TEST(FormObject, ValueReaders)
{
    EXPECT_EQ(FormString(QStringLiteral("'It''s'")), QStringLiteral("It's"));
    // An empty literal is a valid empty string, unlike the unclosed one below, which yields no
    // value at all.
    EXPECT_EQ(FormString(QStringLiteral("''")), QString());
    EXPECT_FALSE(FormString(QStringLiteral("'open")));
    EXPECT_FALSE(FormString(QStringLiteral("'a'b'")));
    EXPECT_EQ(FormInteger(QStringLiteral("-18")), -18);
    EXPECT_FALSE(FormInteger(QStringLiteral("7px")));
    EXPECT_EQ(FormBoolean(QStringLiteral("true")), true);
    EXPECT_EQ(FormBoolean(QStringLiteral("False")), false);
    EXPECT_FALSE(FormBoolean(QStringLiteral("1")));
    // An empty set is likewise a result and differs from the failures below.
    EXPECT_EQ(FormSet(QStringLiteral("[]")), QList<QString>());
    EXPECT_EQ(FormSet(QStringLiteral("[fsBold, fsItalic]")), QList<QString>({"fsBold", "fsItalic"}));
    EXPECT_FALSE(FormSet(QStringLiteral("[fs Bold]")));
    EXPECT_FALSE(FormSet(QStringLiteral("fsBold")));
}

} // namespace
