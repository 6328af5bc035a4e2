#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Rtl/Rtl.Variant.h"

#include <QString>

#include <vector>

// One user's layout of one grid as the data server keeps it: per column its place, width and
// visibility, and the sort. The adapter collects it from its grid, applies it back and writes the
// statements of the server's three procedures; the data module runs them.

struct TTreeColumnSetting {
    QString FieldName;
    // 0 = leftmost.
    qint32 Position = 0;
    qint32 Width = 0;
    bool Visible = true;
};

struct TTreeSettings {
    // The adapter's component name.
    QString SettingKey;
    // Not filled by the adapter: the caller knows the user.
    Rtl::TVariant UserID;
    // Empty when unsorted.
    QString SortFieldName;
    TSortDirection SortDirection = TSortDirection::asdNone;
    std::vector<TTreeColumnSetting> Columns;

    // An empty record is never applied.
    bool IsEmpty() const { return Columns.empty(); }
    // One "field|position|width|visible" line per column, in order, joined by line feeds.
    QString ColumnLines() const;
};

// A statement with "?" placeholders and its values, in order.
struct TTreeSettingsStatement {
    QString SQL;
    std::vector<Rtl::TVariant> Params;
};
