/*
 * Checks the control digits of Russian taxpayer, registration and bank account numbers. The
 * matching functions recompute the digits and answer false, without raising, for letters and wrong
 * lengths. The Fill functions write the computed digits over those in the number.
 */
#include "Platform/Rtl/Rtl.Requisites.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Rtl::Requisites;

namespace {

struct TNumberCase {
    const char *Name;
    const char *Number;
    bool Matches;
};

TEST(Requisites, InnControlDigits_OfACompanyAndOfAPerson)
{
    // A company's tenth digit is a weighted sum modulo 11: 165 for 7708123450, remainder 0. A
    // person's number has two such digits, and the twelfth also counts the eleventh: sums 291 and
    // 317 leave 5 and 9.
    const std::vector<TNumberCase> cases = {
        {"CompanyRight", "7708123450", true},
        {"CompanyWrongDigit", "7708123451", false},
        {"PersonRight", "771234567859", true},
        {"PersonEleventhWrong", "771234567869", false},
        {"PersonTwelfthWrong", "771234567858", false},
        {"Letters", "77081234ab", false},
        {"Short", "77081", false},
        {"ElevenDigits", "77081234501", false},
        {"Empty", "", false},
    };
    for (const TNumberCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(InnControlMatches(QString::fromUtf8(c.Number)), c.Matches);
    }
    EXPECT_EQ(FillInnControl(QStringLiteral("7708123451")), QStringLiteral("7708123450"));
    EXPECT_EQ(FillInnControl(QStringLiteral("771234567800")), QStringLiteral("771234567859"));
    // A number of unsupported length comes back unchanged.
    EXPECT_EQ(FillInnControl(QStringLiteral("77081")), QStringLiteral("77081"));
}

TEST(Requisites, OgrnControlDigit_OfACompanyAndOfAnEntrepreneur)
{
    // The thirteenth digit is the first twelve modulo 11, here 8; the fifteenth is the first
    // fourteen modulo 13, here 4.
    const std::vector<TNumberCase> cases = {
        {"CompanyRight", "1027700000008", true},
        {"CompanyWrong", "1027700000001", false},
        {"EntrepreneurRight", "318774600000004", true},
        {"EntrepreneurWrong", "318774600000001", false},
        {"FourteenDigits", "31877460000000", false},
        {"Letters", "10277000000X8", false},
    };
    for (const TNumberCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(OgrnControlMatches(QString::fromUtf8(c.Number)), c.Matches);
    }
    EXPECT_EQ(FillOgrnControl(QStringLiteral("1027700000001")), QStringLiteral("1027700000008"));
    EXPECT_EQ(FillOgrnControl(QStringLiteral("318774600000001")), QStringLiteral("318774600000004"));
}

struct TAccountCase {
    const char *Name;
    const char *Account;
    const char *Bic;
    bool Settlement;
    bool Correspondent;
};

TEST(Requisites, AccountKey_TiesTheAccountToItsBank)
{
    // Both full BICs have 25 as their fifth and sixth digits, which the correspondent key uses, so
    // that key fits either bank. The account's last three digits, 225 against 974, tell them
    // apart.
    const std::vector<TAccountCase> cases = {
        {"SettlementRight", "40702810200000012345", "044525225", true, false},
        {"SettlementWrongKey", "40702810500000012345", "044525225", false, false},
        {"SettlementOtherBank", "40702810200000012345", "044525974", false, false},
        {"CorrespondentRight", "30101810400000000225", "044525225", false, true},
        {"CorrespondentOtherBank", "30101810400000000225", "044525974", false, false},
        {"CorrespondentOfTheOther", "30101810145250000974", "044525974", false, true},
        {"Letters", "4080281abc0000000002", "044525225", false, false},
        {"ShortBic", "40702810200000012345", "04452522", false, false},
        {"NineteenDigits", "4070281020000001234", "044525225", false, false},
    };
    for (const TAccountCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AccountKeyMatches(QString::fromUtf8(c.Account), QString::fromUtf8(c.Bic)), c.Settlement);
        EXPECT_EQ(CorrAccountKeyMatches(QString::fromUtf8(c.Account), QString::fromUtf8(c.Bic)), c.Correspondent);
    }
    // The ninth digit is the key. With 225 in front and weights 7, 1, 3 the other digits sum to
    // 114, and 2 at weight 3 makes 120, a multiple of 10.
    EXPECT_EQ(FillAccountKey(QStringLiteral("40702810900000000001"), u"044525225"), QStringLiteral("40702810200000000001"));
    EXPECT_EQ(FillAccountKey(QStringLiteral("4070281"), u"044525225"), QStringLiteral("4070281"));
}

} // namespace
