-- Demo users: "Администратор" (password admin), "Менеджер" (password 1234) and a blocked one.
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX, PASS_HASH)
VALUES (1, 'Администратор', 0, 'Администратор', 0, @SALTED_MD5('admin'));
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX, PASS_HASH)
VALUES (2, 'Менеджер', 1, 'Менеджер', 1, @SALTED_MD5('1234'));
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX, PASS_HASH, USER_BLOCKED)
VALUES (3, 'Заблокированный', 2, 'Приёмщик', 0, @SALTED_MD5('blocked'), TRUE);

INSERT INTO HB_OUR_COMPANIES (ID, NAME) VALUES (1, 'ООО "Типография"');

INSERT INTO DB_VERSION (APP_MAJOR, APP_MINOR, APP_RELEASE) VALUES (2, 0, 1);

INSERT INTO DEMO_VALUES (ID, V_SMALLINT, V_INTEGER, V_BIGINT, V_NUMERIC, V_DOUBLE, V_DATE, V_TIMESTAMP,
                         V_BOOLEAN, V_VARCHAR, V_TEXT)
VALUES (1, -12, 123456, 9007199254740993, 1234.50, 0.1, '2024-03-05', '2024-03-05 14:30:15.678',
        TRUE, 'Привет, "мир"', 'Строка 1
Строка 2');
INSERT INTO DEMO_VALUES (ID) VALUES (2);
