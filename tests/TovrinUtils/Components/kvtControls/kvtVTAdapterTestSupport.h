#pragma once

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include "kvtControlsTestSupport.h"

#include <QWidget>

#include <memory>

// A shown grid in a window, a table of ID, NAME, PRICE, GROUP_ID and DELETED, and an adapter
// named vtaTEST that the test binds; rows are addressed by their place after the root nodes.
namespace VTAdapterTest {

using namespace ControlsTest;
using TreeGrid::TTreeNode;
using TreeGrid::TVirtualTreeGrid;

class TAdapterTest : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(640, 480);
        Tree = new TVirtualTreeGrid(Window.get());
        Tree->setGeometry(0, 40, 600, 400);
        Window->show();
        Adapter = std::make_unique<TkvtVTAdapter>();
        Adapter->setObjectName(QStringLiteral("vtaTEST"));
    }
    void TearDown() override
    {
        Adapter.reset();
        Window.reset();
        TControlsTest::TearDown();
    }

    // Makes the window active and puts a library edit above the grid, so keys travel the
    // platform's way through the application's input filter.
    TkvtEdit *ActivateWithEdit(Widgets::TComponent &AOwner)
    {
        Window->activateWindow();
        QApplication::setActiveWindow(Window.get());
        // A pending activation would give the grid Qt's focus in the middle of the typing.
        QApplication::processEvents();
        auto *edit = new TkvtEdit(Window.get(), &AOwner);
        edit->SetBounds(10, 4, 200, 30);
        edit->show();
        return edit;
    }

    TkvtDataRecord *AddRow(qint64 AID, const QString &AName, double APrice = 0, qint64 AGroup = 0,
                           bool ADeleted = false)
    {
        return List.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE"),
                         QStringLiteral("GROUP_ID"), QStringLiteral("DELETED")},
                        {AID, AName, APrice, AGroup, ADeleted});
    }
    // Rows 1..ACount named "row 1".. with prices 1.. .
    void AddRows(int ACount)
    {
        for (int i = 1; i <= ACount; ++i)
            AddRow(i, QStringLiteral("row %1").arg(i), i);
    }
    // The grid, a NAME and a PRICE column, then the list.
    void Bind()
    {
        Adapter->SetTree(Tree);
        Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
        Adapter->AddColumn(QStringLiteral("Price"), QStringLiteral("PRICE"));
        Adapter->SetDataList(&List);
    }

    int Rows() const { return int(Tree->RootNodeCount()) - Adapter->RootNodes().Count(); }
    TTreeNode *NodeOfRow(int ARow) const
    {
        return Tree->GetChild(nullptr, quint32(Adapter->RootNodes().Count() + ARow));
    }
    // What the grid paints in a cell.
    QString Cell(int ARow, int ATreeColumn) const { return CellOf(NodeOfRow(ARow), ATreeColumn); }
    QString CellOf(TTreeNode *ANode, int ATreeColumn) const
    {
        QString text;
        Tree->OnGetText(ANode, ATreeColumn, text);
        return text;
    }
    QList<qint64> ShownIDs() const
    {
        QList<qint64> ids;
        for (int row = 0; row < Rows(); ++row) {
            const TkvtDataRecord *record = Adapter->GetRecordFromNode(NodeOfRow(row));
            ids.append(record ? record->GetInt64(QStringLiteral("ID")) : -1);
        }
        return ids;
    }
    qint64 CurrentID() const
    {
        const TkvtDataRecord *record = Adapter->CurrentRecord();
        return record ? record->GetInt64(QStringLiteral("ID")) : 0;
    }
    // Clicks the middle of a row's first cell.
    void ClickRow(int ARow, Qt::MouseButton AButton = Qt::LeftButton)
    {
        Click(Tree->viewport(), Tree->GetDisplayRect(NodeOfRow(ARow), 0).center(), AButton);
    }

    TkvtDataList List;
    std::unique_ptr<QWidget> Window;
    TVirtualTreeGrid *Tree = nullptr;
    std::unique_ptr<TkvtVTAdapter> Adapter;
};

} // namespace VTAdapterTest
