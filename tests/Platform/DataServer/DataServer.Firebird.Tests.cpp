// How the engine's failures read: what a stopping, stopped or unreachable Firebird server says
// reads as a lost connection (the data server then answers that the database server cannot be
// reached); what a statement or its rows cause does not.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <gtest/gtest.h>

namespace {

using DataServer::Fb::EFirebirdError;
using DataServer::Fb::TStatus;

// What the engine's status vector throws.
EFirebirdError Thrown(const intptr_t *errors)
{
    TStatus status;
    status.setErrors(errors);
    try {
        TStatus::checkException(&status);
    } catch (const EFirebirdError &e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return EFirebirdError(QString(), false);
}

TEST(FirebirdStatus, WhatAStoppingOrUnreachableServerSaysReadsAsALostConnection)
{
    struct TCase {
        const char *Name;
        ISC_STATUS Code;
        bool Lost;
    };
    const TCase cases[] = {
        {"network_error", isc_network_error, true},
        {"net_connect_err", isc_net_connect_err, true},
        {"net_connect_listen_err", isc_net_connect_listen_err, true},
        {"net_init_error", isc_net_init_error, true},
        {"net_lookup_err", isc_net_lookup_err, true},
        {"net_read_err", isc_net_read_err, true},
        {"net_write_err", isc_net_write_err, true},
        {"net_server_shutdown", isc_net_server_shutdown, true},
        {"connect_reject", isc_connect_reject, true},
        {"lost_db_connection", isc_lost_db_connection, true},
        {"conn_lost", isc_conn_lost, true},
        {"bad_db_handle", isc_bad_db_handle, true},
        {"unavailable", isc_unavailable, true},
        {"att_shutdown", isc_att_shutdown, true},
        {"shutdown", isc_shutdown, true},
        {"shutinprog", isc_shutinprog, true},
        {"req_sync", isc_req_sync, true},
        {"update_conflict", isc_update_conflict, false},
        {"unique_key_violation", isc_unique_key_violation, false},
        {"dsql_error", isc_dsql_error, false},
        {"lock_conflict", isc_lock_conflict, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const intptr_t errors[] = {isc_arg_gds, c.Code, isc_arg_string, intptr_t("host"), isc_arg_string, intptr_t("detail"),
                                   isc_arg_end};
        const EFirebirdError e = Thrown(errors);
        EXPECT_EQ(e.ConnectionLost(), c.Lost) << e.Message().toStdString();
    }
}

// A save whose change-log trigger meets the version row's key met a concurrent save: it is run
// again; any other key's violation is the statement's own.
TEST(FirebirdStatus, OnlyTheChangeLogVersionRowsKeyReadsAsAConflict)
{
    struct TCase {
        const char *Table;
        ISC_STATUS Code;
        bool Conflict;
    };
    const TCase cases[] = {
        {"LOG_TABLE_VERSION", isc_unique_key_violation, true},
        {"HB_CUSTOMERS", isc_unique_key_violation, false},
        {"LOG_TABLE_VERSION", isc_foreign_key, false},
        {"WO_ORDERS", isc_update_conflict, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Table);
        const intptr_t errors[] = {isc_arg_gds, c.Code, isc_arg_string, intptr_t("INTEG_928"), isc_arg_string, intptr_t(c.Table),
                                   isc_arg_gds, isc_random, isc_arg_string, intptr_t("At trigger 'LOG_SQL_AI' line: 11"),
                                   isc_arg_end};
        const EFirebirdError e = Thrown(errors);
        EXPECT_EQ(e.UpdateConflict(), c.Conflict) << e.Message().toStdString();
    }
}

} // namespace
