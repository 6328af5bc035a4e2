-- The system database's account may look an authorization code up, read the application
-- packages and write the login log; it cannot read or change the accounts. It also reads the
-- login log: the logout record is an UPDATE whose WHERE clause the engine checks against SELECT.
GRANT EXECUTE ON PROCEDURE PRC_GET_FIRM_INFO_2 TO USER @ACCOUNT_USER;
GRANT SELECT ON ACCOUNTS TO PROCEDURE PRC_GET_FIRM_INFO_2;
GRANT SELECT ON APPLICATION TO USER @ACCOUNT_USER;
GRANT SELECT ON APP_UPDATE_CHUNKS TO USER @ACCOUNT_USER;
GRANT SELECT, INSERT, UPDATE ON USER_LOGIN_LOG TO USER @ACCOUNT_USER;
GRANT USAGE ON SEQUENCE GEN_USER_LOGIN_LOG_ID TO TRIGGER USER_LOGIN_LOG_BI;
