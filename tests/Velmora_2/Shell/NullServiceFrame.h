#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"

// A service section with no grids, engine or pending folder, for tests that need one in gOrders.
class TNullServiceFrame : public IFrSERVICE {
public:
    TkvtVTAdapter *vtaHB_ADDWORKS() const override { return nullptr; }
    TkvtVTAdapter *vtaHB_ADDWORKS_PRICE() const override { return nullptr; }
    TkvtVTAdapter *vtaHB_PRODUCTION() const override { return nullptr; }
    qint64 FPendingFolderID() const override { return 0; }
    void SetFPendingFolderID(qint64) override {}
    bool FPendingIsFolder() const override { return false; }
    void SetFPendingIsFolder(bool) override {}
    qint64 CurCompID() const override { return 0; }
    void SetCurCompID(qint64) override {}
    ITemplateEngine *FTemplateEngine() const override { return nullptr; }
    TkvtDataNavigator *dnavTEMPL_COMP() const override { return nullptr; }
};
