/*
 * Carries a grid's column layout and sort to and from stored settings. CollectTreeSettings reads
 * the present state and the save generators turn it into a statement; on the way back, rows from
 * the load statement go through ParseSettingsFromData into ApplyTreeSettings. Statements are only
 * built here, and the caller runs them. The adapter's objectName is the key throughout, so it must
 * stay the same between saving and loading. FApplyingSettings is set while settings are applied,
 * so that restoring them is not reported as a change by the user.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Makes an SQL string literal by doubling inner quotes: it's becomes 'it''s'. The text is copied
// first because replace changes the string in place.
QString Quoted(const QString &AText) { return u'\'' + QString(AText).replace(u"'"_s, u"''"_s) + u'\''; }

bool IsNoUser(const Rtl::TVariant &AUserID) { return AUserID.IsNull() || AUserID.IsEmpty(); }

// The user id as the statements write it: an integer, or NULL for the shared settings.
QString UserIDText(const Rtl::TVariant &AUserID)
{
    return IsNoUser(AUserID) ? u"NULL"_s : QString::number(AUserID.ToInt64());
}

// The same choice as UserIDText, as a bound value: a null or empty id becomes a real NULL
// parameter.
Rtl::TVariant UserIDParam(const Rtl::TVariant &AUserID)
{
    return IsNoUser(AUserID) ? Rtl::TVariant::Null() : Rtl::TVariant(AUserID.ToInt64());
}

// The number in a cell, or ADefault for a null or a missing field.
qint32 IntCell(const TkvtDataRecord *ARecord, const QString &AField, qint32 ADefault)
{
    const TFieldValue value = ARecord->GetField(AField);
    return value.IsNull() ? ADefault : value.AsInteger();
}

} // namespace

// One line per column with field, position, width and visibility, such as "NAME|0|120|1". No
// columns give an empty string.
QString TTreeSettings::ColumnLines() const
{
    QStringList lines;
    lines.reserve(qsizetype(Columns.size()));
    for (const TTreeColumnSetting &column : Columns)
        lines << u"%1|%2|%3|%4"_s.arg(column.FieldName).arg(column.Position).arg(column.Width).arg(column.Visible ? 1 : 0);
    return lines.join(u'\n');
}

// What the tree shows wins over the adapter's own column values, since the user drags and resizes
// columns there. A column with no tree column, or an adapter with no tree, keeps its index as
// position and its own width and visibility.
TTreeSettings TkvtVTAdapter::CollectTreeSettings() const
{
    TTreeSettings settings;
    settings.SettingKey = objectName();
    settings.SortFieldName = FSortFieldName;
    settings.SortDirection = FSortDirection;
    const TreeGrid::TTreeColumns *header = FTree ? &FTree->Header().Columns() : nullptr;
    for (int i = 0; i < FColumns.Count(); ++i) {
        const TDataListVTreeColumn &column = FColumns[i];
        TTreeColumnSetting setting{column.FieldName(), i, column.Width(), column.Visible()};
        if (header) {
            for (int treeColumn = 0; treeColumn < int(FTreeColumnMap.size()); ++treeColumn) {
                if (FTreeColumnMap[size_t(treeColumn)] != i || treeColumn >= header->Count())
                    continue;
                const TreeGrid::TTreeColumn &shown = (*header)[treeColumn];
                setting.Position = shown.Position();
                setting.Width = shown.Width();
                setting.Visible = shown.Visible();
                break;
            }
        }
        settings.Columns.push_back(setting);
    }
    return settings;
}

// Settings for unknown columns are skipped and columns without a setting stay as they are. Nothing
// happens without a tree or with empty settings.
void TkvtVTAdapter::ApplyTreeSettings(const TTreeSettings &ASettings)
{
    if (!FTree || ASettings.IsEmpty())
        return;
    FApplyingSettings = true;
    FTree->BeginUpdate();
    // Runs on every way out, including the early returns in the sort part. The flag therefore
    // still holds during SetSort, whose UserSettingsChanged call stays silent.
    const auto done = qScopeGuard([this] {
        if (FTree)
            FTree->EndUpdate();
        FApplyingSettings = false;
    });
    TreeGrid::TTreeColumns &header = FTree->Header().Columns();
    // Positions move a column and shift the others, so they are set from the leftmost target on:
    // each column then lands where it belongs and no later move shifts it again.
    std::vector<std::pair<int, int>> moves;
    for (const TTreeColumnSetting &setting : ASettings.Columns) {
        int treeColumn = -1;
        for (int i = 0; i < int(FTreeColumnMap.size()) && i < header.Count(); ++i) {
            const int dataColumn = DataColumnOf(i);
            if (dataColumn >= 0 && FColumns[dataColumn].FieldName().compare(setting.FieldName, Qt::CaseInsensitive) == 0) {
                treeColumn = i;
                break;
            }
        }
        if (treeColumn < 0)
            continue;
        TreeGrid::TTreeColumn &shown = header[treeColumn];
        shown.SetWidth(setting.Width);
        // A position outside the header is ignored, while the width and visibility stored with it
        // still apply.
        if (setting.Position >= 0 && setting.Position < header.Count())
            moves.emplace_back(setting.Position, treeColumn);
        // Visibility is written to the adapter's column and to the tree's, so the two agree.
        FColumns[DataColumnOf(treeColumn)].FVisible = setting.Visible;
        shown.SetVisible(setting.Visible);
    }
    // Targets 2, 0, 1 are carried out as 0, 1, 2. Two columns stored with the same position keep
    // the order of the settings.
    std::stable_sort(moves.begin(), moves.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[position, treeColumn] : moves)
        header[treeColumn].SetPosition(position);

    if (ASettings.SortFieldName.isEmpty())
        return;
    // The sort field is stored data that reaches the server's sort: only a field a column sorts by
    // is taken, in the column's spelling.
    QString sortField;
    for (int i = 0; i < FColumns.Count() && sortField.isEmpty(); ++i) {
        for (const QString &field : {FColumns[i].SortField(), FColumns[i].FieldName()}) {
            if (!field.isEmpty() && field.compare(ASettings.SortFieldName, Qt::CaseInsensitive) == 0) {
                sortField = field;
                break;
            }
        }
    }
    if (sortField.isEmpty())
        return;
    if (!FUseServerPagination) {
        SetSort(sortField, ASettings.SortDirection);
        return;
    }
    SetSortMark(sortField, ASettings.SortDirection);
    // With no rows loaded there is nothing to sort again, so only the mark is set; GetCurrentSort
    // already returns the restored sort.
    if (OnRequestServerSort && FDataList && FDataList->Count() > 0) {
        FCurrentPage = 1;
        OnRequestServerSort(this, GetCurrentSort());
    }
}

// The five values are put in by a single arg call, which replaces all markers in one pass, so a
// "%2" inside a quoted value stays as it is. Only descending is written as 1; asdNone is saved as
// 0 and so comes back as ascending.
QStringList TkvtVTAdapter::GenerateSaveSettingsSQL(const Rtl::TVariant &AUserID) const
{
    const TTreeSettings settings = CollectTreeSettings();
    return {u"SELECT SETTING_ID FROM US_TREE_SAVE(%1, %2, %3, %4, %5)"_s.arg(
        Quoted(settings.SettingKey), UserIDText(AUserID),
        settings.SortFieldName.isEmpty() ? u"NULL"_s : Quoted(settings.SortFieldName),
        settings.SortDirection == TSortDirection::asdDescending ? u"1"_s : u"0"_s, Quoted(settings.ColumnLines()))};
}

// The same call with bound values, which need no quoting. Their order must follow the question
// marks.
TTreeSettingsStatement TkvtVTAdapter::GenerateSaveSettingsStatement(const Rtl::TVariant &AUserID) const
{
    const TTreeSettings settings = CollectTreeSettings();
    return {u"SELECT SETTING_ID FROM US_TREE_SAVE(?, ?, ?, ?, ?)"_s,
            {Rtl::TVariant(settings.SettingKey), UserIDParam(AUserID),
             settings.SortFieldName.isEmpty() ? Rtl::TVariant::Null() : Rtl::TVariant(settings.SortFieldName),
             Rtl::TVariant(settings.SortDirection == TSortDirection::asdDescending ? 1 : 0),
             Rtl::TVariant(settings.ColumnLines())}};
}

QString TkvtVTAdapter::GenerateLoadSettingsSQL(const Rtl::TVariant &AUserID) const
{
    // The column names selected here are the ones ParseSettingsFromData looks up, so both must
    // change together.
    return u"SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM US_TREE_LOAD(%1, %2)"_s
        .arg(Quoted(objectName()), UserIDText(AUserID));
}

QString TkvtVTAdapter::GenerateDeleteSettingsSQL(const Rtl::TVariant &AUserID) const
{
    return u"EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE(%1, %2)"_s.arg(Quoted(objectName()), UserIDText(AUserID));
}

// Without data the result carries only the key. The sort is read from the first row alone, the
// rest gives one column per row.
TTreeSettings TkvtVTAdapter::ParseSettingsFromData(const TkvtDataList *AData) const
{
    TTreeSettings settings;
    settings.SettingKey = objectName();
    if (!AData || AData->Count() == 0)
        return settings;
    const std::vector<TkvtDataRecord *> rows = AData->GetAll();
    const TFieldValue sortField = rows.front()->GetField(u"SORT_FIELD"_s);
    settings.SortFieldName = sortField.IsNull() ? QString() : sortField.AsString();
    settings.SortDirection = IntCell(rows.front(), u"SORT_DIRECTION"_s, 0) == 1 ? TSortDirection::asdDescending
                                                                                 : TSortDirection::asdAscending;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TFieldValue name = rows[i]->GetField(u"FIELD_NAME"_s);
        if (!rows[i]->HasField(u"FIELD_NAME"_s) || name.IsNull() || name.AsString().isEmpty())
            continue;
        // A missing position falls back to the row's index, a missing width to 100 and a missing
        // visibility to shown. Rows skipped for want of a name still count in the index, so the
        // third row falls back to 2 even if the second was skipped.
        settings.Columns.push_back({name.AsString(), IntCell(rows[i], u"COL_POSITION"_s, qint32(i)),
                                    IntCell(rows[i], u"COL_WIDTH"_s, 100), IntCell(rows[i], u"COL_VISIBLE"_s, 1) == 1});
    }
    return settings;
}

// Tells the owner that the user changed something worth saving. Changes made while settings are
// applied, while loading or during destruction are not the user's and are not reported.
void TkvtVTAdapter::UserSettingsChanged()
{
    if (FApplyingSettings || FDestroying || IsLoading() || !OnUserSettingsChanged)
        return;
    OnUserSettingsChanged(this);
}
