SET TERM ^ ;

CREATE TRIGGER LOG_SQL_BI FOR LOG_SQL
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.ID IS NULL) THEN
        NEW.ID = NEXT VALUE FOR GEN_LOG_SQL_ID;
    NEW.TABLEID = UPPER(NEW.TABLEID);
END^

-- Every logged change moves its table's version, which the clients compare to find what to fetch.
-- The version row stays locked until the writing transaction ends, so the log rows of one table
-- are committed in the order of their ids and a client reading past a version misses none.
CREATE TRIGGER LOG_SQL_AI FOR LOG_SQL
ACTIVE AFTER INSERT POSITION 0
AS
BEGIN
    UPDATE LOG_TABLE_VERSION SET LAST_VERSION = MAXVALUE(LAST_VERSION, NEW.ID)
    WHERE TABLE_NAME = NEW.TABLEID;
    IF (ROW_COUNT = 0) THEN
        INSERT INTO LOG_TABLE_VERSION (TABLE_NAME, LAST_VERSION) VALUES (NEW.TABLEID, NEW.ID);
END^

SET TERM ; ^

-- The clients only read the change log: it is written by these triggers and by the logging
-- triggers of the tables listed in LOG_TABLE_VERSION, which get their own grants.
GRANT USAGE ON SEQUENCE GEN_LOG_SQL_ID TO TRIGGER LOG_SQL_BI;
GRANT SELECT, INSERT, UPDATE ON LOG_TABLE_VERSION TO TRIGGER LOG_SQL_AI;
