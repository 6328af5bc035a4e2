/*
 * Checks and fills the control digits of INN, OGRN and account numbers. The public functions test
 * digits and length first, because the helpers index the text and turn characters into numbers
 * without looking. Checks and fills share the same helpers, so both follow one rule.
 */
#include "Platform/Rtl/Rtl.Requisites.h"

#include <array>

namespace Rtl::Requisites {

namespace {

int Digit(QChar AChar) { return AChar.unicode() - u'0'; }

// The weighted sum of the digits, modulo 11 and then 10, as the INN's control digits are taken.
template <size_t N>
int InnDigit(QStringView ADigits, const std::array<int, N> &AWeights)
{
    int sum = 0;
    for (size_t i = 0; i < N; ++i)
        sum += Digit(ADigits[qsizetype(i)]) * AWeights[i];
    // A remainder of 10 is no single digit and becomes 0: a sum of 120 gives 120 % 11 = 10, then
    // 0.
    return sum % 11 % 10;
}

// Each array's length sets N in InnDigit, the count of leading digits weighed: 9, 10 or 11.
constexpr std::array<int, 9> kInn10 = {2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 10> kInn11 = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 11> kInn12 = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};

// The OGRN's first digits as a number, modulo 11 (13 digits) or 13 (15), then 10.
int OgrnDigit(QStringView AOgrn)
{
    const qsizetype body = AOgrn.size() - 1;
    const int modulus = AOgrn.size() == 15 ? 13 : 11;
    int rest = 0;
    // Reducing at each digit keeps the value within int and leaves the remainder unchanged: 123
    // modulo 11 goes 1, 12 % 11 = 1, 13 % 11 = 2.
    for (qsizetype i = 0; i < body; ++i)
        rest = (rest * 10 + Digit(AOgrn[i])) % modulus;
    return rest % 10;
}

// The account's key: the 23 digits of the bank's part and the account, weighted 7, 1, 3, sum to a
// multiple of ten.
bool KeyMatches(const QString &ABankPart, QStringView AAccount)
{
    static constexpr int kWeights[] = {7, 1, 3};
    const QString digits = ABankPart + AAccount.toString();
    int sum = 0;
    // Each product is cut to its last digit before it is added: 8 weighted 7 is 56 and adds 6.
    for (qsizetype i = 0; i < digits.size(); ++i)
        sum += Digit(digits[i]) * kWeights[i % 3] % 10;
    return sum % 10 == 0;
}

bool AccountShape(QStringView AAccount, QStringView ABic)
{
    return AAccount.size() == 20 && ABic.size() == 9 && IsDigits(AAccount) && IsDigits(ABic);
}

} // namespace

bool IsDigits(QStringView AText)
{
    if (AText.isEmpty())
        return false;
    for (const QChar c : AText)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool InnControlMatches(QStringView AInn)
{
    if (!IsDigits(AInn))
        return false;
    if (AInn.size() == 10)
        return InnDigit(AInn, kInn10) == Digit(AInn[9]);
    if (AInn.size() == 12)
        return InnDigit(AInn, kInn11) == Digit(AInn[10]) && InnDigit(AInn, kInn12) == Digit(AInn[11]);
    return false;
}

QString FillInnControl(const QString &AInn)
{
    QString inn = AInn;
    if (!IsDigits(inn))
        return inn;
    if (inn.size() == 10) {
        inn[9] = QChar(u'0' + InnDigit(inn, kInn10));
    } else if (inn.size() == 12) {
        // The eleventh digit goes in first because kInn12 weighs it for the twelfth.
        inn[10] = QChar(u'0' + InnDigit(inn, kInn11));
        inn[11] = QChar(u'0' + InnDigit(inn, kInn12));
    }
    return inn;
}

bool OgrnControlMatches(QStringView AOgrn)
{
    return IsDigits(AOgrn) && (AOgrn.size() == 13 || AOgrn.size() == 15) && OgrnDigit(AOgrn) == Digit(AOgrn.back());
}

QString FillOgrnControl(const QString &AOgrn)
{
    QString ogrn = AOgrn;
    if (IsDigits(ogrn) && (ogrn.size() == 13 || ogrn.size() == 15))
        ogrn.back() = QChar(u'0' + OgrnDigit(ogrn));
    return ogrn;
}

bool AccountKeyMatches(QStringView AAccount, QStringView ABic)
{
    return AccountShape(AAccount, ABic) && KeyMatches(ABic.right(3).toString(), AAccount);
}

bool CorrAccountKeyMatches(QStringView ACorrAccount, QStringView ABic)
{
    return AccountShape(ACorrAccount, ABic) && ACorrAccount.right(3) == ABic.right(3) &&
           KeyMatches(u'0' + ABic.mid(4, 2).toString(), ACorrAccount);
}

QString FillAccountKey(const QString &AAccount, QStringView ABic)
{
    QString account = AAccount;
    if (!AccountShape(account, ABic))
        return account;
    // The key stands at index 11 of the 23 digits, where the weight is 3. As 3 and 10 share no
    // factor, the ten keys give ten different last digits, so exactly one matches.
    for (int key = 0; key < 10; ++key) {
        account[8] = QChar(u'0' + key);
        if (AccountKeyMatches(account, ABic))
            break;
    }
    return account;
}

} // namespace Rtl::Requisites
