/*
 * Answers every VAT question from one constant table: a range check on the id comes first, then
 * the row's label, percentage, XML rate or register tax type is read.
 */
#include "Velmora_2/Model/umVatRates.h"

#include <array>

namespace VatRates {

namespace {

struct TVatRate {
    const char16_t *Label;
    double Percent;
    const char16_t *XmlRate;
    // The register's tax type for a price that holds the VAT.
    int ReceiptTaxType;
};

// Indexed directly by VAT id, so the order of the rows is part of the data.
constexpr std::array<TVatRate, kMaxVatValueID + 1> kRates = {{
    {u"без НДС", 0, u"без НДС", 6},
    {u"0%", 0, u"0%", 5},
    {u"5%", 5, u"5%", 7},
    {u"7%", 7, u"7%", 8},
    {u"9,09%", 9.09, u"10/110", 4},
    {u"10%", 10, u"10%", 2},
    {u"16,67%", 16.67, u"20/120", 3},
    {u"20%", 20, u"20%", 1},
}};

constexpr int kCalculated10 = 4;
constexpr int kCalculated20 = 6;

bool Known(int AVatValueID)
{
    return AVatValueID >= kMinVatValueID && AVatValueID <= kMaxVatValueID;
}

} // namespace

int ReceiptTaxType(int AVatValueID)
{
    return Known(AVatValueID) ? kRates[size_t(AVatValueID)].ReceiptTaxType : -1;
}

QString VatLabel(int AVatValueID)
{
    return Known(AVatValueID) ? QString::fromUtf16(kRates[size_t(AVatValueID)].Label) : QString();
}

double VatPercent(int AVatValueID)
{
    return Known(AVatValueID) ? kRates[size_t(AVatValueID)].Percent : 0;
}

QString VatXmlRate(int AVatValueID)
{
    return Known(AVatValueID) ? QString::fromUtf16(kRates[size_t(AVatValueID)].XmlRate) : QString();
}

double VatShare(double AGross, int AVatValueID)
{
    // Ids 4 and 6 state a share of the gross, not a markup on the net: 120 at id 6 holds 20, where
    // the formula below would give about 17.15.
    if (AVatValueID == kCalculated10)
        return AGross * 10 / 110;
    if (AVatValueID == kCalculated20)
        return AGross * 20 / 120;
    // Zero rates and unknown ids divide by 1 and give 0.
    return AGross - AGross / (VatPercent(AVatValueID) / 100 + 1);
}

} // namespace VatRates
