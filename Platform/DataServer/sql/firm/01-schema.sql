-- A firm database: its users, the release its schema belongs to, and the change log that the
-- clients poll.

CREATE TABLE HB_USERS (
    ID                          INTEGER NOT NULL PRIMARY KEY,
    NAME                        VARCHAR(100) NOT NULL,
    ROLE_ID                     INTEGER DEFAULT 0 NOT NULL,
    ROLE_USER                   VARCHAR(100),
    SEX                         SMALLINT DEFAULT 0 NOT NULL,
    -- Salted MD5 of the trimmed password.
    PASS_HASH                   VARCHAR(32),
    USER_BLOCKED                BOOLEAN DEFAULT FALSE NOT NULL,
    DELETED                     BOOLEAN DEFAULT FALSE NOT NULL,
    ADDED                       TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    WAREHOUSE_PARENT_ID         INTEGER,
    SHOW_FIRST_PRICE_FL         BOOLEAN DEFAULT FALSE NOT NULL,
    OPT_NOTIFIC_WINDOW_ID       INTEGER DEFAULT 0 NOT NULL,
    OPT_APP_ON_FULLSCREEN       BOOLEAN DEFAULT FALSE NOT NULL,
    OPT_AFTER_CREATE_ORDER_ID   INTEGER DEFAULT 0 NOT NULL,
    OPT_FR_CASHIER_LASTNAME     VARCHAR(100)
);

CREATE TABLE DB_VERSION (
    APP_MAJOR   INTEGER NOT NULL,
    APP_MINOR   INTEGER NOT NULL,
    APP_RELEASE INTEGER NOT NULL
);

CREATE TABLE LOG_TABLE_VERSION (
    TABLE_NAME      VARCHAR(63) NOT NULL PRIMARY KEY,
    -- ID of the table's newest LOG_SQL row. Before the table's first change it is where the log
    -- stood when the database was made, never 0, which the clients take for "not known yet".
    LAST_VERSION    BIGINT DEFAULT 0 NOT NULL
);

CREATE SEQUENCE GEN_LOG_SQL_ID;

CREATE TABLE LOG_SQL (
    ID          BIGINT NOT NULL PRIMARY KEY,
    TABLEID     VARCHAR(63) NOT NULL,
    FINDEX      BIGINT,
    -- I insert, D delete, U update.
    FTYPE       CHAR(1) NOT NULL,
    -- Comma-separated names of the changed columns.
    SQLS        VARCHAR(8000),
    -- The temporary id a new row had on the client that inserted it.
    OLD_FINDEX  BIGINT,
    DATI        TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    -- The transaction that wrote the row: a client finds the ids its batch gave new rows among
    -- its own transaction's rows only.
    TRANSACTION_ID BIGINT
);

CREATE INDEX IX_LOG_SQL_TABLE ON LOG_SQL (TABLEID, ID);
CREATE INDEX IX_LOG_SQL_OLD_FINDEX ON LOG_SQL (TABLEID, OLD_FINDEX);
CREATE INDEX IX_LOG_SQL_TRANSACTION ON LOG_SQL (TRANSACTION_ID, TABLEID, OLD_FINDEX);

-- How far each polling client (a reader, named by an id it chose) has read each table's log.
-- LOG_PRUNE removes only log rows that every reader seen lately has read.
CREATE TABLE LOG_READERS (
    READER_ID       VARCHAR(64) NOT NULL,
    TABLE_NAME      VARCHAR(63) NOT NULL,
    KNOWN_VERSION   BIGINT NOT NULL,
    SEEN_AT         TIMESTAMP NOT NULL,
    PRIMARY KEY (READER_ID, TABLE_NAME)
);

CREATE INDEX IX_LOG_READERS_TABLE ON LOG_READERS (TABLE_NAME, KNOWN_VERSION);

-- The replies of committed batches sent with a "batchId", written by the batch's own transaction,
-- so a batch sent again after a crash is answered instead of run twice. BATCH_KEY is the SHA-256
-- (hex) of the login and the batch id; REPLY the compressed reply body.
CREATE TABLE BATCH_REPLIES (
    BATCH_KEY       CHAR(64) NOT NULL PRIMARY KEY,
    FINGERPRINT     CHAR(64) NOT NULL,
    REPLY           BLOB SUB_TYPE BINARY NOT NULL,
    KEPT_AT         TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);

CREATE INDEX IX_BATCH_REPLIES_KEPT ON BATCH_REPLIES (KEPT_AT);

-- One column of each kind the server sends, for tests and for trying the client out.
CREATE TABLE DEMO_VALUES (
    ID          INTEGER NOT NULL PRIMARY KEY,
    V_SMALLINT  SMALLINT,
    V_INTEGER   INTEGER,
    V_BIGINT    BIGINT,
    V_NUMERIC   NUMERIC(15, 2),
    V_DOUBLE    DOUBLE PRECISION,
    V_DATE      DATE,
    V_TIMESTAMP TIMESTAMP,
    V_BOOLEAN   BOOLEAN,
    V_VARCHAR   VARCHAR(100),
    V_TEXT      BLOB SUB_TYPE TEXT
);

-- What the heartbeat delivers. The newest broadcast goes to everyone with every heartbeat until
-- a newer one replaces it or the rows are deleted; a personal message goes once, to the first
-- heartbeat of its user, and is then marked delivered.
CREATE SEQUENCE GEN_SERVER_MESSAGES_ID;

CREATE TABLE SERVER_BROADCASTS (
    ID              BIGINT NOT NULL PRIMARY KEY,
    MESSAGE_TEXT    VARCHAR(2000) NOT NULL,
    ADDED           TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);

CREATE TABLE SERVER_MESSAGES (
    ID              BIGINT NOT NULL PRIMARY KEY,
    -- The heartbeat's "user".
    USER_NAME       VARCHAR(100) NOT NULL,
    MESSAGE_TEXT    VARCHAR(2000) NOT NULL,
    ADDED           TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    DELIVERED_AT    TIMESTAMP
);

CREATE INDEX IX_SERVER_MESSAGES_USER ON SERVER_MESSAGES (USER_NAME, DELIVERED_AT);

-- Defaults of every kind a client reads from the system tables, directly and through a domain.
CREATE DOMAIN DM_FLAG AS SMALLINT DEFAULT 1 NOT NULL;

CREATE TABLE DEMO_DEFAULTS (
    ID          INTEGER NOT NULL PRIMARY KEY,
    D_SMALLINT  SMALLINT DEFAULT -3,
    D_INTEGER   INTEGER DEFAULT 0 NOT NULL,
    D_BIGINT    BIGINT DEFAULT 9007199254740993,
    D_NUMERIC   NUMERIC(15, 2) DEFAULT 1.50,
    D_DOUBLE    DOUBLE PRECISION DEFAULT 2.5,
    D_DATE      DATE DEFAULT CURRENT_DATE,
    D_TIME      TIME DEFAULT CURRENT_TIME,
    D_NOW       TIMESTAMP DEFAULT 'NOW',
    D_STAMP     TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    D_BOOLEAN   BOOLEAN DEFAULT TRUE,
    D_TEXT      VARCHAR(50) DEFAULT 'it''s',
    D_UTF8      VARCHAR(50) DEFAULT _UTF8 'Привет',
    D_NULL      VARCHAR(50) DEFAULT NULL,
    D_CODE      VARCHAR(10) DEFAULT '42' NOT NULL,
    D_USER      VARCHAR(63) DEFAULT CURRENT_USER,
    D_FLAG      DM_FLAG,
    D_MEMO      BLOB SUB_TYPE TEXT
);

-- Plain tables for the tests and benchmarks of saving and polling.
CREATE TABLE DEMO_ITEMS_1 (
    ID          INTEGER NOT NULL PRIMARY KEY,
    NAME        VARCHAR(100),
    QTY         INTEGER,
    PRICE       NUMERIC(15, 2),
    ADDED       TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);
CREATE TABLE DEMO_ITEMS_2 (
    ID          INTEGER NOT NULL PRIMARY KEY,
    NAME        VARCHAR(100),
    QTY         INTEGER,
    PRICE       NUMERIC(15, 2),
    ADDED       TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);
CREATE TABLE DEMO_ITEMS_3 (
    ID          INTEGER NOT NULL PRIMARY KEY,
    NAME        VARCHAR(100),
    QTY         INTEGER,
    PRICE       NUMERIC(15, 2),
    ADDED       TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);
