SET TERM ^ ;

-- The user a password opens: one row with RESULT 'OK' or 'ERR_USER_BLOCKED', no row for a wrong
-- password or an unknown or deleted user.
CREATE PROCEDURE PRC_GET_ACC_INFO_2 (A_PASS_HASH VARCHAR(32), A_USER_ID INTEGER)
RETURNS (RESULT VARCHAR(30), USER_ID INTEGER, USER_NAME VARCHAR(100), ROLE_ID INTEGER)
AS
DECLARE VARIABLE BLOCKED BOOLEAN;
BEGIN
    FOR SELECT USER_BLOCKED, ID, NAME, ROLE_ID
        FROM HB_USERS
        WHERE ID = :A_USER_ID AND PASS_HASH = LOWER(:A_PASS_HASH) AND DELETED = FALSE
        INTO :BLOCKED, :USER_ID, :USER_NAME, :ROLE_ID
    DO
    BEGIN
        -- Assigned apart: a CHAR expression would pad the shorter text with blanks.
        IF (BLOCKED) THEN
            RESULT = 'ERR_USER_BLOCKED';
        ELSE
            RESULT = 'OK';
        SUSPEND;
    END
END^

SET TERM ; ^
