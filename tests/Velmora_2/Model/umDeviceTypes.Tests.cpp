// The device types of a work type as integers, and the device filter made of them.

#include "Velmora_2/Model/umDeviceTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace DeviceTypes;

TEST(DeviceTypes, ParseAndFilter_AsATable)
{
    // A filter of a blank or broken list would read "PARENT_ID in ()" or let text into the filter.
    struct TCase {
        const char *Name;
        const char *Text;
        QList<qint64> IDs;
        const char *Filter;
    } const cases[] = {
        {"one", "3", {3}, "PARENT_ID in (3)"},
        {"several with blanks", " 1, 3 ,12", {1, 3, 12}, "PARENT_ID in (1,3,12)"},
        {"empty parts skipped", "1,,3,", {1, 3}, "PARENT_ID in (1,3)"},
        {"negative", "-1", {-1}, "PARENT_ID in (-1)"},
        {"blank", "", {}, "ID < 0 AND ID > 0"},
        {"only commas", " , ", {}, "ID < 0 AND ID > 0"},
        {"text", "1) OR (1=1", {}, "ID < 0 AND ID > 0"},
        {"decimal", "1.5", {}, "ID < 0 AND ID > 0"},
        {"one bad part spoils all", "1,x", {}, "ID < 0 AND ID > 0"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QList<qint64> ids = ParseDeviceTypeIDs(QString::fromUtf8(c.Text));
        EXPECT_EQ(ids, c.IDs);
        EXPECT_EQ(DevicesFilter(ids), QLatin1String(c.Filter));
    }
}

} // namespace
