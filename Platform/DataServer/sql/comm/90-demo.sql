-- The demo firm: account 1 (database 0001), authorization code 1111-2222.
INSERT INTO ACCOUNTS (ID, FIRM_NAME, AUTH_HASH, IS_ACTIVE)
VALUES (1, 'Демо-типография', @SALTED_MD5('11112222'), TRUE);
