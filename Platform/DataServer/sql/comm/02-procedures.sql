SET TERM ^ ;

-- The account an authorization code opens. No row for an unknown code.
CREATE PROCEDURE PRC_GET_FIRM_INFO_2 (A_AUTH_HASH VARCHAR(32))
RETURNS (ACCOUNT_ID INTEGER, ACCOUNT_FIRMNAME VARCHAR(200), RESULT VARCHAR(30))
AS
DECLARE VARIABLE IS_ACTIVE BOOLEAN;
BEGIN
    FOR SELECT ID, FIRM_NAME, IS_ACTIVE
        FROM ACCOUNTS
        WHERE AUTH_HASH = LOWER(:A_AUTH_HASH)
        INTO :ACCOUNT_ID, :ACCOUNT_FIRMNAME, :IS_ACTIVE
    DO
    BEGIN
        -- Assigned apart: a CHAR expression would pad the shorter text with blanks.
        IF (IS_ACTIVE) THEN
            RESULT = 'OK';
        ELSE
            RESULT = 'ERR_ACCOUNT_BLOCKED';
        SUSPEND;
    END
END^

SET TERM ; ^
