// Firm pictures through the real data server: written by one client's image control into the
// firm card's table, saved by the save chain, read back by another client.

#include "TovrinUtils/Components/kvtControls/kvtImage.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.DataServerSuite.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.TestTransport.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using ThreadingTest::PumpMainUntil;

namespace {

const QString kFirm = QStringLiteral("0001");
// All three fields belong to the same row, so one save has to carry several long texts together.
const QStringList kPictureFields{u"FIRM_LOGO"_s, u"FIRM_STAMP"_s, u"DIRECTOR_SIGN"_s};

// The engine's transport adapter gets a raw pointer to the REST client. Rest is declared first and
// so destroyed last, which keeps that pointer valid for the engine's whole life.
struct TClient {
    std::unique_ptr<TSQLRestClient> Rest;
    std::unique_ptr<TkvtPolling> Engine;
    std::unique_ptr<TkvtDataList> Companies;
};

class ImageDataServer : public IndyHttpTest::TDataServerSuite {
protected:
    void TearDown() override
    {
        // Repeats until no call is reported, since a call that runs may queue another. Leftovers
        // would otherwise run during the next test.
        while (Threading::ProcessPendingCalls()) {
        }
    }

    // The steps depend on each other: log in, pass the user check, load the table, register it
    // with the engine, then catch up on versions. Checks here are EXPECT because ASSERT needs a
    // function that returns void.
    static std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>();
        client->Rest = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), kFirm);
        const TAuthResult login = client->Rest->Login(u"db0001"_s, FServer->Password(kFirm));
        EXPECT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        // Saving the firm card needs a user who checked the password.
        EXPECT_EQ(IndyHttpTest::UserCheckResult(client->Rest->ExecuteSQL(FServer->UserCheckSql())), u"OK");
        client->Engine = std::make_unique<TkvtPolling>(nullptr, std::make_unique<PollingTest::TFakeTimer>());
        client->Engine->SetupProvider(std::make_shared<TkvtSQLTransportAdapter>(client->Rest.get()));
        const Json::Value reply = client->Rest->ExecuteSQL(u"SELECT * FROM HB_OUR_COMPANIES"_s);
        EXPECT_TRUE(reply.Find(u"success")->AsBool());
        client->Companies = std::make_unique<TkvtDataList>();
        client->Companies->LoadFromJSONArray(reply.Find(u"data"));
        client->Engine->RegisterTable(u"HB_OUR_COMPANIES"_s, u"HB_OUR_COMPANIES"_s, u"ID"_s, client->Companies.get(), 10);
        Catchup(*client);
        return client;
    }

    // AdvanceVersions reports back through a callback, so the main queue is pumped until it has
    // run. Only then may a test rely on the rows being current.
    static void Catchup(TClient &AClient)
    {
        bool done = false;
        AClient.Engine->AdvanceVersions({u"HB_OUR_COMPANIES"_s}, [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    }

    static std::pair<bool, QString> Save(TClient &AClient)
    {
        // The optional separates a save that has not finished from one that failed. Without a
        // completion the fallback pair makes the caller's comparison fail with a readable text.
        std::optional<std::pair<bool, QString>> result;
        AClient.Engine->SaveAll([&](bool AOk, const QString &AError) { result = std::make_pair(AOk, AError); });
        EXPECT_TRUE(PumpMainUntil([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(false, u"no completion"_s));
    }

    // Returns null if there is no row with ID 1. The list keeps ownership of the record.
    static TkvtDataRecord *Firm(TClient &AClient) { return AClient.Companies->FindByField(u"ID"_s, TFieldValue(1)); }

    // Two opaque blocks meet at x = 70 (10 + 60) and end at x = 110, leaving a transparent border
    // around them.
    static QImage Logo()
    {
        QImage image(120, 48, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(10, 8, 60, 30, QColor(200, 30, 40));
        painter.fillRect(70, 8, 40, 30, QColor(20, 90, 200));
        return image;
    }
};

TEST_F(ImageDataServer, PicturesSavedByOneClient_AreReadByAnother_PixelForPixel)
{
    std::unique_ptr<TClient> a = Connect();
    // The second client loads its rows before the save, so it holds the old card and can see the
    // pictures only through Catchup.
    std::unique_ptr<TClient> b = Connect();
    ASSERT_NE(Firm(*a), nullptr);

    TkvtImage image;
    image.SetPicture(Logo());
    for (const QString &field : kPictureFields)
        image.SaveToField(Firm(*a), field, TkvtImageFormat::ifJPEG, true, false, false, 90);
    EXPECT_TRUE(a->Engine->HasUnsavedChanges());
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());

    // JPEG is lossy, so the other client's picture is compared with what the first one reads back,
    // not with the drawing.
    TkvtImage written;
    written.LoadFromField(Firm(*a), u"FIRM_LOGO"_s);
    ASSERT_FALSE(written.IsEmpty());

    Catchup(*b);
    for (const QString &field : kPictureFields) {
        SCOPED_TRACE(field.toStdString());
        TkvtImage read;
        read.LoadFromField(Firm(*b), field);
        ASSERT_FALSE(read.IsEmpty());
        EXPECT_TRUE(read.Picture() == written.Picture()) << "the same JPEG bytes, the same pixels";
        EXPECT_EQ(read.Base64String(), written.Base64String());
    }

    // The server holds the text itself, in lines of 76.
    const Json::Value rows = a->Rest->ExecuteSQL(u"SELECT FIRM_STAMP FROM HB_OUR_COMPANIES WHERE ID = 1"_s);
    const QString stored = (*rows.Find(u"data"))[0].Find(u"FIRM_STAMP")->AsString();
    EXPECT_EQ(stored.indexOf(u"\r\n"_s), 76);
    // The decoder skips the line breaks, and FF D8 are the bytes that open a JPEG stream.
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()).left(2), QByteArray("\xFF\xD8"));
}

TEST_F(ImageDataServer, SilentWrite_LeavesNoPendingChange)
{
    std::unique_ptr<TClient> a = Connect();
    TkvtImage image;
    image.SetPicture(Logo());
    // The second flag after the format is true here and false in the test above, where the write
    // did count as an unsaved change.
    image.SaveToField(Firm(*a), u"DIRECTOR_SIGN"_s, TkvtImageFormat::ifPNG, true, true);
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    EXPECT_FALSE(a->Companies->HasChanges());
    TkvtImage back;
    back.LoadFromField(Firm(*a), u"DIRECTOR_SIGN"_s);
    // PNG is lossless, so the result can be compared with the drawing itself. The conversion gives
    // both images the same pixel format before they are compared.
    EXPECT_TRUE(back.Picture().convertToFormat(QImage::Format_ARGB32) == Logo());
}

} // namespace
