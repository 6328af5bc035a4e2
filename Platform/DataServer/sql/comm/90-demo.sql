-- The demo firm: account 1 (database 0001), authorization code 1111-2222.
INSERT INTO ACCOUNTS (ID, FIRM_NAME, AUTH_HASH, IS_ACTIVE)
VALUES (1, 'Демо-типография', @SALTED_MD5('11112222'), TRUE);

-- The release the demo firm's database belongs to (its DB_VERSION), with no newer build to offer.
INSERT INTO APPLICATION (ID, APP_VERSION, APP_BUILD, APP_MAJOR, APP_MINOR, APP_RELEASE, FILE_NAME, FILE_SIZE,
                         FILE_HASH, CHUNK_COUNT, IS_MANDATORY, RELEASE_NOTES, IS_ACTIVE)
VALUES (1, '2.0.1', 1, 2, 0, 1, 'Velmora_setup-2.0.1.1', 0,
        'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', 0, FALSE, 'Первый выпуск.', TRUE);
