// The chat renderer: bubbles and their escaping, sending from the composer, the address scanner
// and the smile picker, over a real composer and HTML panel.

#include "Velmora_2/Orders/ucCHAT.h"

#include "Velmora_2/Model/umSettingsFile.h"

#include "Platform/DataProtection/DataProtection.h"
#include "Platform/Html/Html.Element.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Settings for the tests that recognise map links. The strings go in by position: the first is the
// host the static map picture is fetched from, the second and third are the domains whose links
// count as maps, and the last ends up as key= in the picture address. Swapping two of them still
// compiles, since all are strings.
TChatMapSettings Map()
{
    return TChatMapSettings{QStringLiteral("maps.example.net"), QStringLiteral("maps.example.org"),
                            QStringLiteral("example.com"), QStringLiteral("KEY_123")};
}

// Renders a list of one bubble, so a test can compare the whole markup. AIsHTML picks the path the
// message takes: false escapes it as plain text, true runs it through the sanitiser.
QString One(const TChatProducer &AProducer, TChatDirection ADirection, const QString &AName, const QString &AMessage,
            int AStatus, bool AIsHTML)
{
    TChatBalloonList list;
    // The date value counts in days, so adding 0.5 gives noon, which the bubble prints as
    // "05.03.26 - 12:00".
    list.push_back(std::make_unique<TChatBalloon>(ADirection, AName, AMessage, Rtl::EncodeDate(2026, 3, 5) + 0.5, AStatus, AIsHTML));
    return AProducer.Generate(list);
}

TEST(ChatGenerate, BubbleClassesByDirectionAndStatus)
{
    // No composer is passed: Generate works from the list and the producer's own settings, so a
    // null editor is enough for rendering.
    const TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr);
    EXPECT_TRUE(One(producer, TChatDirection::cdFromMe, QStringLiteral("Вы"), QStringLiteral("a"), 3, false)
                    .startsWith(u"<div class=\"talk-bubble-right tri-right round right-in border-status-3\">"));
    EXPECT_TRUE(One(producer, TChatDirection::cdFromSomebody, QStringLiteral("Анна"), QStringLiteral("a"), 0, false)
                    .startsWith(u"<div class=\"talk-bubble-left tri-right round left-in\">"));
    // The exact markup is pinned here, including the bottom element that follows the bubble. A
    // status of -1, like 0 above, adds no border-status class, whereas 3 adds border-status-3.
    EXPECT_EQ(One(producer, TChatDirection::cdFromSomebody, QStringLiteral("Анна"), QStringLiteral("a"), -1, false),
              QStringLiteral("<div class=\"talk-bubble-left tri-right round left-in\"><span class=\"personName\">Анна</span><br>"
                             "<span class=\"personSay\">a</span><br><img src=\"93\"/><span class=\"time\">05.03.26 - 12:00</span></div>"
                             "<div style=\"display: block; float: left\" id=\"bottom\">&nbsp</div>"));
}

TEST(ChatGenerate, NamesAndPlainTextAreEscapedHtmlIsSanitised)
{
    const TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr);
    // The name carries tags and a control character, which must come out as &lt;b&gt; and &#1;.
    // The %2 in the message has to survive as typed; filling a template with chained QString::arg
    // calls could take it for a placeholder.
    const QString named = One(producer, TChatDirection::cdFromSomebody, QStringLiteral("<b>Анна</b>\x01"), QStringLiteral("1 < 2 & %2"), 0, false);
    EXPECT_TRUE(named.contains(u"<span class=\"personName\">&lt;b&gt;Анна&lt;/b&gt;&#1;</span>")) << named.toStdString();
    EXPECT_TRUE(named.contains(u"<span class=\"personSay\">1 &lt; 2 &amp; %2</span>")) << named.toStdString();

    // With AIsHTML set, the b tag stays but loses its id and onclick, the script goes together
    // with its text, and of the two pictures only the one with a relative img/ path is kept.
    const QString html = One(producer, TChatDirection::cdFromSomebody, QStringLiteral("Анна"),
                             QStringLiteral("<b id=\"SAVE_ORDER\" onclick=\"x()\">жирный</b><script>alert(1)</script>"
                                            "<img src=\"http://evil.example/t.png\"><img src=\"img/1F600.png\">"),
                             0, true);
    EXPECT_TRUE(html.contains(u"<span class=\"personSay\"><b>жирный</b><img src=\"img/1F600.png\"></span>")) << html.toStdString();
}

TEST(ChatGenerate, InARealPanelNamesShowLiterallyAndMessagesForgeNoCommands)
{
    const TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr);
    TChatBalloonList list;
    const Rtl::TDateTime when = Rtl::EncodeDate(2026, 3, 5);
    // The message tries to bring in an element with an id and a class of its own. The sanitiser
    // must strip both attributes while keeping the text, otherwise the lookups by id and class
    // below would find it.
    list.push_back(std::make_unique<TChatBalloon>(TChatDirection::cdFromSomebody, QStringLiteral("<b>Анна</b>"),
                                                  QStringLiteral("<span id=\"SAVE_ORDER\" class=\"checked\">сохранить</span>"), when, 2, true));
    list.push_back(std::make_unique<TChatBalloon>(TChatDirection::cdFromMe, QStringLiteral("Вы"), QStringLiteral("<i>нет</i>"), when, 0, false));
    Html::THtmlPanel panel;
    panel.resize(400, 300);
    panel.SetHtml(QStringLiteral("<html><body>") + producer.Generate(list) + QStringLiteral("</body></html>"));
    EXPECT_EQ(panel.SelectAll(QStringLiteral(".talk-bubble-left.border-status-2")).size(), 1);
    EXPECT_EQ(panel.SelectAll(QStringLiteral(".talk-bubble-right")).size(), 1);
    EXPECT_FALSE(panel.ElementById(QStringLiteral("SAVE_ORDER")));
    EXPECT_TRUE(panel.ElementsByClass(QStringLiteral("checked")).isEmpty());
    // The only b tags in the input are in the sender's name, so finding none in the parsed page
    // shows that the name was escaped, not treated as markup.
    EXPECT_TRUE(panel.SelectAll(QStringLiteral("b")).isEmpty());
    EXPECT_EQ(panel.SelectOne(QStringLiteral(".personName")).Text(), u"<b>Анна</b>");
    // Index 1 is the second bubble, as the panel returns matches in document order. Text() gives
    // the decoded text, so the escaped i tags read as they were typed.
    EXPECT_EQ(panel.SelectAll(QStringLiteral(".personSay")).at(1).Text(), u"<i>нет</i>");
    EXPECT_TRUE(panel.ElementById(QStringLiteral("bottom")));
}

// Composer, panel and producer for the sending tests. Producer keeps a pointer to Editor, so
// Editor has to be declared first: members are built in order of declaration and destroyed in
// reverse.
class ChatSendTest : public ::testing::Test {
protected:
    QTextEdit Editor;
    Html::THtmlPanel Panel;
    TChatProducer Producer{QStringLiteral("/tmp/img/"), &Editor};

    // The page starts with exactly one div, which lets a test tell by counting divs whether a
    // bubble was added.
    void SetUp() override { Panel.SetHtml(QStringLiteral("<html><body><div id=\"first\">x</div></body></html>")); }
};

TEST_F(ChatSendTest, AnEmptyComposerSendsNothingAndLeavesThePanel)
{
    // Blank input comes in several forms: no text at all, a lone non-breaking space, and
    // paragraphs holding nothing but blanks. Each must give an empty result.
    for (const char *html : {"", "&nbsp;", "<p>&nbsp;</p><p>  </p>"}) {
        Editor.setHtml(QString::fromUtf8(html));
        EXPECT_EQ(Producer.SendMessage(&Panel), QString()) << html;
        EXPECT_EQ(Panel.SelectAll(QStringLiteral("div")).size(), 1) << html;
    }
}

TEST_F(ChatSendTest, AMessageIsSanitisedShownAndTheComposerEmptied)
{
    // Three paragraphs, each with its own check: formatted text that must survive, a blank
    // paragraph that must be dropped, and a link whose script address must go.
    Editor.setHtml(QStringLiteral("<p>Привет, <b>мир</b></p><p>&nbsp;</p><p><a href=\"javascript:x()\">ссылка</a></p>"));
    const QString sent = Producer.SendMessage(&Panel);
    // The text is read back from the QTextEdit, which writes bold as a span with a font weight, so
    // the b tag typed above does not appear in this form.
    EXPECT_TRUE(sent.contains(u"<span style=\"font-weight: 700\">мир</span>")) << sent.toStdString();
    EXPECT_FALSE(sent.contains(u"javascript")) << sent.toStdString();
    EXPECT_FALSE(sent.contains(u"<p></p>")) << sent.toStdString();
    EXPECT_FALSE(sent.contains(u"<p>\u00A0</p>")) << sent.toStdString();
    // One call does all of it: it returns the cleaned text, adds an outgoing bubble to the panel,
    // records it in ChatList under the name "Вы" and clears the composer.
    EXPECT_EQ(Panel.SelectAll(QStringLiteral(".talk-bubble-right")).size(), 1);
    EXPECT_EQ(Producer.ChatList.size(), 1u);
    EXPECT_EQ(Producer.ChatList.front()->FromName(), u"Вы");
    EXPECT_TRUE(Editor.toPlainText().isEmpty());
}

TEST_F(ChatSendTest, ASmileIsInsertedWithARelativePath)
{
    // The first argument names a smile to insert and the second a group to show; the one that does
    // not apply is left empty.
    Producer.SmileMenuClick(QStringLiteral("1F600"), QString());
    // The path stays relative, not the /tmp/img/ folder of this machine. The sanitiser keeps img/
    // pictures, so the smile also survives sending.
    EXPECT_TRUE(Editor.toHtml().contains(u"src=\"img/1F600.png\"")) << Editor.toHtml().toStdString();
    EXPECT_TRUE(Producer.SendMessage(&Panel).contains(u"<img src=\"img/1F600.png\" width=\"18\" height=\"18\">"));
}

TEST(ChatSmileMenu, RowsOfTheGroupAndValidCss)
{
    TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr);
    // In each triple the last two numbers bound the range, both ends included: 0x1F600 to 0x1F608
    // makes 9 smiles, 0x1F680 to 0x1F681 makes 2.
    producer.ShowSmileMenu(500, 500, {{0x1F600, 0x1F600, 0x1F608}, {0x1F680, 0x1F680, 0x1F681}});
    const QString html = producer.SmileMenuHtml(TChatProducer::kPickerColumns, 0);
    // Only the chosen group is laid out. Its 9 smiles fill one row of 8 and leave 1F608 alone in a
    // second, giving 2 rows and 9 smile attributes; the group tabs carry an id instead and are not
    // counted.
    EXPECT_EQ(html.count(u"<tr>"), 2);
    EXPECT_EQ(html.count(u"smile=\""), 9);
    EXPECT_TRUE(html.contains(u"<tr><td><a smile=\"1F608\"><img width=\"32\" height=\"32\" src=\"file:///tmp/img/1F608.png\"></a></td></tr>")) << html.toStdString();
    EXPECT_TRUE(html.contains(u"<a id=\"0\" class=\"item checked\"><img width=\"32\" height=\"32\" src=\"file:///tmp/img/1F600.png\"></a>\r\n"));
    EXPECT_TRUE(html.contains(u"<a id=\"1\" class=\"item\">"));
    EXPECT_TRUE(html.contains(u"min-height: 200px; max-height: 200px; overflow-y"));
    ASSERT_NE(producer.SmileWindow(), nullptr);
    // The window opens above the given point: its left edge stays at 500 and its top is 500 - 255
    // = 245.
    EXPECT_EQ(producer.SmileWindow()->geometry(), QRect(500, 245, 350, 270));
    // Raised by the scaled height: 255 × 1.5 = 382.5, a half rounded to the even 382.
    const double previous = Widgets::SetScaleFactor(1.5);
    producer.ShowSmileMenu(500, 500, {{0x1F600, 0x1F600, 0x1F608}});
    // The scale factor is shared by the whole process, so it is put back before the check, and
    // later tests run at the earlier scale even if this one fails.
    Widgets::SetScaleFactor(previous);
    EXPECT_EQ(producer.SmileWindow()->geometry().top(), 500 - 382);
}

TEST(ChatAddressScanner, TokensThatAreAddressesBecomeLinks)
{
    const TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr, Map());
    // Input is text that is already escaped, so &amp; inside an address must pass through
    // unchanged and not be escaped twice. Name only labels a failed row.
    const struct {
        const char *Name;
        const char *Text;
        const char *Html;
    } cases[] = {
        {"WwwWithPathAndQuery", "см. www.site.com/a/b?x=1&amp;y=2 ok",
         "см. <a href=\"http://www.site.com/a/b?x=1&amp;y=2\">http://www.site.com/a/b?x=1&amp;y=2</a> ok"},
        {"EmailStaysText", "ivan@site.com", "ivan@site.com"},
        {"DecimalStaysText", "цена 2.5 руб", "цена 2.5 руб"},
        {"PlainWord", "привет мир", "привет мир"},
        {"BareDomain", "site.org", "<a href=\"http://site.org\">http://site.org</a>"},
        {"Picture", "https://site.com/p/cat.JPG", "<a href=\"https://site.com/p/cat.JPG\"><img src=\"https://site.com/p/cat.JPG\"></a> "},
        {"FileGetsItsIcon", "https://site.com/doc/price.pdf",
         "<a href=\"https://site.com/doc/price.pdf\"><img src=\"_shellsmallicons/.pdf\"> https://site.com/doc/price.pdf</a>"},
        {"HostOnlyIsNoPicture", "http://cat.png", "<a href=\"http://cat.png\">http://cat.png</a>"},
        {"MapWithCoordinates", "https://maps.example.org/place/@55.75,37.61,17z/data",
         "<a href=\"https://maps.example.org/place/@55.75,37.61,17z/data\"><img "
         "src=\"https://maps.example.net/maps/api/staticmap?zoom=16&amp;size=320x200&amp;key=KEY_123&amp;center=55.75,37.61\"></a>"},
        {"VendorMapWithQuery", "https://www.example.com/maps/place?q=Moscow&amp;z=3",
         "<a href=\"https://www.example.com/maps/place?q=Moscow&amp;z=3\"><img "
         "src=\"https://maps.example.net/maps/api/staticmap?zoom=16&amp;size=320x200&amp;key=KEY_123&amp;center=Moscow\"></a>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(producer.ReplaceUrls(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Html)) << c.Name;
}

TEST(ChatAddressScanner, PictureTestByExtensionOnly)
{
    EXPECT_TRUE(TChatProducer::IsPictureAddress(QStringLiteral("http://site.com/a.png?size=2")));
    EXPECT_TRUE(TChatProducer::IsPictureAddress(QStringLiteral("http://site.com/a.jpeg")));
    EXPECT_FALSE(TChatProducer::IsPictureAddress(QStringLiteral("http://site.com/a.pdf")));
    EXPECT_FALSE(TChatProducer::IsPictureAddress(QStringLiteral("http://site.com/picture")));
    EXPECT_FALSE(TChatProducer::IsPictureAddress(QStringLiteral("http://site.png")));
}

TEST(ChatReplaceHtmlUrls, LinksInTextOfAllowedMarkupOnly)
{
    const TChatProducer producer(QStringLiteral("/tmp/img/"), nullptr, Map());
    // Only text outside a link is scanned: the www address in the paragraph becomes a link, the
    // one already inside an anchor is not wrapped again, and the script disappears with its
    // content.
    EXPECT_EQ(producer.ReplaceHTMLUrls(QStringLiteral("<p>см. www.site.com</p><script>www.evil.com</script>"
                                                      "<a href=\"https://a.org\">www.a.org</a>")),
              QStringLiteral("<p>см. <a href=\"http://www.site.com\">http://www.site.com</a></p><a href=\"https://a.org\">www.a.org</a>"));
}

TEST(ChatMapSettings, ReadFromTheSettingsFileWithTheKeyProtected)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
    stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(dir.filePath(QStringLiteral("map.key"))));
    // The protector is held globally and must be in place before Protect is called below. Its key
    // file lives in the temporary folder, so it is of use only while dir exists.
    SettingsFile::SetAuthCodeProtector(std::make_unique<DataProtection::TDataProtector>(std::move(stores)));
    Ini::TIniFile ini;
    ini.WriteString(kChatMapSection, QStringLiteral("ServiceHost"), QStringLiteral("maps.example.net"));
    ini.WriteString(kChatMapSection, QStringLiteral("SiteHost"), QStringLiteral("maps.example.org"));
    ini.WriteString(kChatMapSection, QStringLiteral("VendorDomain"), QStringLiteral("example.com"));
    ini.WriteString(kChatMapSection, QStringLiteral("ApiKey"), SettingsFile::AuthCodeProtector().Protect(QStringLiteral("KEY_123")));
    const TChatMapSettings map = ReadChatMapSettings(ini);
    EXPECT_EQ(map.ServiceHost, u"maps.example.net");
    EXPECT_EQ(map.SiteHost, u"maps.example.org");
    EXPECT_EQ(map.VendorDomain, u"example.com");
    EXPECT_EQ(map.ApiKey, u"KEY_123");

    // A key stored without protection is returned as it stands, so a value typed into the file by
    // hand also works.
    ini.WriteString(kChatMapSection, QStringLiteral("ApiKey"), QStringLiteral("PLAIN_KEY"));
    EXPECT_EQ(ReadChatMapSettings(ini).ApiKey, u"PLAIN_KEY");
    EXPECT_TRUE(ReadChatMapSettings(Ini::TIniFile()).SiteHost.isEmpty());
    // Drops the global protector before the temporary folder with its key file is removed. The
    // EXPECT checks above carry on after a failure, so this line is reached; an ASSERT there would
    // return early and skip it.
    SettingsFile::SetAuthCodeProtector(nullptr);
}

TEST(ChatSmileMenu, AGroupClickShowsThatGroup)
{
    QTextEdit editor;
    TChatProducer producer(QStringLiteral("/tmp/img/"), &editor);
    producer.ShowSmileMenu(500, 500, {{0x1F600, 0x1F600, 0x1F608}, {0x1F680, 0x1F680, 0x1F681}});
    // An empty smile with group "1" switches the picker to the second group, which holds two
    // smiles, and moves the checked class to that tab.
    producer.SmileMenuClick(QString(), QStringLiteral("1"));
    auto *panel = producer.SmileWindow()->findChild<Html::THtmlPanel *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->SelectAll(QStringLiteral("a[smile]")).size(), 2);
    EXPECT_EQ(panel->ElementById(QStringLiteral("1")).ClassName(), u"item checked");
}

} // namespace

namespace {

// Smiles come from the picture folder by plain file name; nothing else reaches the disk or the net.
TEST(ChatImageResolver, SmilesFromThePictureFolderOnly)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + QStringLiteral("/img/");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage smile(4, 4, QImage::Format_ARGB32);
    smile.fill(Qt::red);
    ASSERT_TRUE(smile.save(folder + QStringLiteral("1F600.png")));
    // A real picture just outside the folder, so that the ../ case fails because the path is
    // refused and not merely because no file is there.
    ASSERT_TRUE(smile.save(root.path() + QStringLiteral("/secret.png")));
    const auto resolve = ChatImageResolver(folder);
    const struct {
        const char *Source;
        bool Found;
    } cases[] = {
        {"img/1F600.png", true},
        {"img/1F601.png", false},
        {"img/../secret.png", false},
        {"img/%2e%2e/secret.png", false},
        {"img//etc/passwd", false},
        {"file:///tmp/secret.png", false},
        {"http://evil.example/1F600.png", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!resolve(QString::fromLatin1(c.Source)).isNull(), c.Found) << c.Source;
}

TEST(ChatImageResolver, APanelBoundByTheRendererShowsTheSmileOfAMessage)
{
    QTemporaryDir root;
    const QString folder = root.path() + u'/';
    QImage smile(20, 20, QImage::Format_ARGB32);
    smile.fill(Qt::red);
    ASSERT_TRUE(smile.save(folder + QStringLiteral("1F600.png")));
    QTextEdit editor;
    TChatProducer producer(folder, &editor);
    Html::THtmlPanel panel;
    panel.resize(400, 300);
    // Binding gives the panel the resolver for the picture folder; it is done before SetHtml so
    // that the smile can be found when the page is loaded.
    producer.BindPanel(&panel);
    TChatBalloonList list;
    list.push_back(std::make_unique<TChatBalloon>(TChatDirection::cdFromMe, QStringLiteral("Вы"),
                                                  QStringLiteral("<img src=\"img/1F600.png\">"),
                                                  Rtl::EncodeDate(2026, 3, 5), 0, true));
    panel.SetHtml(producer.Generate(list));
    const Html::THtmlElement picture = panel.SelectOne(QStringLiteral(".personSay img"));
    ASSERT_TRUE(picture);
    // The img tag gives no size, so a width of 20 can only come from the saved 20 by 20 picture.
    EXPECT_EQ(picture.Rect().width(), 20) << "the picture's own size: it was found";
    EXPECT_EQ(producer.Editor(), &editor);
}

} // namespace
