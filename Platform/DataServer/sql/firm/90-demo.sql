-- The fixed part of the demo firm: the system handbooks, the first three users, the company
-- settings row and the release. The shop itself (legal entities, staff, handbooks, prices,
-- templates, customers, orders and documents) is generated when the database is made.

INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (0, 'Администратор');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (1, 'Менеджер');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (2, 'Печатник');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (3, 'Дизайнер');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (4, 'Оператор постпечати');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (5, 'Сборщик');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (6, 'Бухгалтер');
INSERT INTO HB_ST_USERS_ROLES (ID, NAME) VALUES (10, 'Руководитель');

INSERT INTO HB_ST_UNITS (ID, NAME) VALUES (1, 'лист');
INSERT INTO HB_ST_UNITS (ID, NAME) VALUES (2, 'пог. м');
INSERT INTO HB_ST_UNITS (ID, NAME) VALUES (3, 'кв. м');
INSERT INTO HB_ST_UNITS (ID, NAME) VALUES (4, 'кв. см');
INSERT INTO HB_ST_UNITS (ID, NAME) VALUES (5, 'шт.');

INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (2, 0, 'Новая заявка');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (3, 0, 'Расчет');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (4, 0, 'Согласование');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (5, 1, 'Принят');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (6, 1, 'Оплата');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (7, 1, 'Производство');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (8, 1, 'Выполнен');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (9, 1, 'Доставка');
INSERT INTO HB_ST_ORDERS_STATUSES (ID, TABLE_ID, NAME) VALUES (10, 1, 'Выдан');

INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (0, 'без НДС', 'Без налога (НДС)', 0);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (1, '0%', 'НДС 0%', 0);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (2, '5%', 'НДС 5%', 5);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (3, '7%', 'НДС 7%', 7);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (4, '9,09%', 'НДС 10/110', 9.09);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (5, '10%', 'НДС 10%', 10);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (6, '16,67%', 'НДС 20/120', 16.67);
INSERT INTO HB_ST_VAT_VALUES (ID, NAME, LONGNAME, VAT_PERCENT) VALUES (7, '20%', 'НДС 20%', 20);

INSERT INTO HB_ST_CURRENCIES (ID, NAME, CODE) VALUES (6, 'Рубль', 'RUB');
INSERT INTO HB_ST_CURRENCIES (ID, NAME, CODE) VALUES (11, 'Евро', 'EUR');
INSERT INTO HB_ST_CURRENCIES (ID, NAME, CODE) VALUES (12, 'Доллар США', 'USD');

-- The device types the price calculation knows, each with the price list it reads.
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (1, 'Цифровая печать (цвет)');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (2, 'Цифровая печать (ч/б)');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (3, 'Широкоформатная печать');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (4, 'Шелкография');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (5, 'Тампопечать');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (6, 'Офсет');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (7, 'Ризография');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (8, 'УФ-печать листовая');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (9, 'УФ-печать рулонная');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (10, 'Сублимация листовая');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (11, 'Сублимация рулонная');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (12, 'Гравировка');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (16, 'Плоттерная резка');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (17, 'Фрезеровка');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (18, 'Тигельная вырубка');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (19, 'Термопресс');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (20, 'Ламинатор');
INSERT INTO HB_ST_DEVICE_TYPES (ID, NAME) VALUES (21, 'Тиснение');

-- Colour schemes. Their ids are those the client's page markup gives its colour buttons
-- and the price calculation reads, so each button names and prices the scheme
-- of its caption:
-- ids 1 to 99 are named "front+back", as the calculation reads them: the buttons colors_<id>.
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (3, '4+0');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (4, '4+4');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (7, '1+0');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (8, '1+1');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (9, '4+1');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (11, '2+0');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (12, '3+0');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (20, '2+1');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (21, '3+1');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (28, '2+2');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (29, '3+2');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (30, '4+2');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (36, '3+3');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (37, '4+3');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (58, '5+0');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (65, '5+1');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (73, '5+2');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (79, '5+3');

-- 129 to 191: the inks of a wide-format, UV or sublimation printer, the binary number "10" followed
-- by one digit per button: gloss (G), white (W) and CMYK on the back, then the same on the face
-- (the buttons wide_colors_100000 to wide_colors_000001); a name is face / back.
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (129, 'CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (130, 'белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (131, 'CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (132, 'лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (133, 'CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (134, 'белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (135, 'CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (136, '— / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (137, 'CMYK / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (138, 'белый / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (139, 'CMYK + белый / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (140, 'лак / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (141, 'CMYK + лак / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (142, 'белый + лак / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (143, 'CMYK + белый + лак / CMYK');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (144, '— / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (145, 'CMYK / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (146, 'белый / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (147, 'CMYK + белый / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (148, 'лак / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (149, 'CMYK + лак / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (150, 'белый + лак / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (151, 'CMYK + белый + лак / белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (152, '— / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (153, 'CMYK / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (154, 'белый / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (155, 'CMYK + белый / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (156, 'лак / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (157, 'CMYK + лак / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (158, 'белый + лак / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (159, 'CMYK + белый + лак / CMYK + белый');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (160, '— / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (161, 'CMYK / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (162, 'белый / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (163, 'CMYK + белый / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (164, 'лак / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (165, 'CMYK + лак / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (166, 'белый + лак / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (167, 'CMYK + белый + лак / лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (168, '— / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (169, 'CMYK / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (170, 'белый / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (171, 'CMYK + белый / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (172, 'лак / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (173, 'CMYK + лак / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (174, 'белый + лак / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (175, 'CMYK + белый + лак / CMYK + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (176, '— / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (177, 'CMYK / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (178, 'белый / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (179, 'CMYK + белый / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (180, 'лак / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (181, 'CMYK + лак / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (182, 'белый + лак / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (183, 'CMYK + белый + лак / белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (184, '— / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (185, 'CMYK / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (186, 'белый / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (187, 'CMYK + белый / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (188, 'лак / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (189, 'CMYK + лак / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (190, 'белый + лак / CMYK + белый + лак');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (191, 'CMYK + белый + лак / CMYK + белый + лак');

-- 258 to 286: a risograph's sides, twice the binary number "1000" followed by one digit per
-- button: black and colour on the face, black and colour on the back (the buttons
-- riso_colors_1000 to riso_colors_0001); the name gives the calculation's front and back counts.
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (258, 'Ризо 0+1: — / цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (260, 'Ризо 0+1: — / ч/б');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (262, 'Ризо 0+2: — / ч/б + цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (264, 'Ризо 1+0: цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (266, 'Ризо 1+1: цвет / цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (268, 'Ризо 1+1: цвет / ч/б');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (270, 'Ризо 1+2: цвет / ч/б + цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (272, 'Ризо 1+0: ч/б');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (274, 'Ризо 1+1: ч/б / цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (276, 'Ризо 1+1: ч/б / ч/б');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (278, 'Ризо 1+2: ч/б / ч/б + цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (280, 'Ризо 2+0: ч/б + цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (282, 'Ризо 2+1: ч/б + цвет / цвет');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (284, 'Ризо 2+1: ч/б + цвет / ч/б');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (286, 'Ризо 2+2: ч/б + цвет / ч/б + цвет');

-- 300 to 308: the number of strikes of an embossing press (the buttons hit_300 to hit_308).
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (300, '0 ударов');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (301, '1 удар');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (302, '2 удара');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (303, '3 удара');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (304, '4 удара');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (305, '5 ударов');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (306, '6 ударов');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (307, '7 ударов');
INSERT INTO HB_ST_COLORS (ID, NAME) VALUES (308, '8 ударов');

-- Work types, with the device types each offers. The ids are those the page markup builds its rows
-- by: a laminator (10) and a thermo-press (15) get the row that links the component
-- they follow, a crucible press (14) the pieces per die, an embossing press (16) its strikes.
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (1, 'Листовая печать', '1,2,4,5,6,7,8,10');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (2, 'Многостраничная продукция', '1,2,7');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (3, 'Рулонная печать', '3,9,11');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (7, 'Резка', '16,17');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (8, 'Гравировка', '12');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (10, 'Ламинация', '20');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (14, 'Тигельная вырубка', '18');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (15, 'Термопресс', '19');
INSERT INTO HB_ST_WORK_TYPES (ID, NAME, DEVICE_TYPES) VALUES (16, 'Тиснение', '21');

-- Component types, by the ids the page markup titles their print and material by: 1 the cover,
-- 2 the block, 3 the backing of a multi-part product, 4 a print of its own.
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (1, 'Обложка', '1,2');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (2, 'Блок', '1,2');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (3, 'Подложка', '1,3');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (4, 'Печать', '1,2,3');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (5, 'Товар', '0');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (6, 'Подряд', '0');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (7, 'Резка', '7');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (8, 'Вырубка', '14');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (9, 'Термопресс', '15');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (10, 'Ламинация', '10');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (11, 'Гравировка', '8');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (12, 'Тиснение', '16');
INSERT INTO HB_ST_COMPONENT_TYPES (ID, NAME, WORK_TYPES) VALUES (13, 'Дизайн', '0');

-- A short name is the algorithm's formula, its terms apart: the additional-work card writes each
-- term's figure in its place (Л the run, Ц the price, Т the item's run, ПК the number typed in, ФС
-- a fixed sum, which stands alone).
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (1, 'Фиксированная стоимость', 'ФС', 7, '7', '<p>Стоимость = фиксированная сумма</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (2, 'По листажу', 'Л х Ц', 1, '1,2,3', '<p>Стоимость = цена × листаж</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (3, 'По произвольному количеству', 'ПК х Ц', 4, '4', '<p>Стоимость = цена × количество</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (4, 'По тиражу (на изделие)', 'К1 х Т х Ц', 5, '5', '<p>Стоимость = цена × число на изделие × тираж</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (5, 'Процент от печати', 'ПЕЧ', 6, '6', '<p>Стоимость = процент от стоимости печати</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (7, 'По периметру', 'ПРМ х Т х Ц', 1, '1,5', '<p>Стоимость = цена × периметр × тираж</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (10, 'Люверсы по ширине', '( ШМ / РЛ ) х Т х Ц', 5, '5', '<p>Количество = ширина / шаг × тираж</p>');
INSERT INTO HB_ST_ALGORITHMS (ID, NAME, NAME_SHORT, REF_COLUMN_ID, REF_COLUMNS_AVAIL, HTML)
VALUES (22, 'Ручная стоимость', 'ФС', 0, '0', '<p>Стоимость задается вручную</p>');

INSERT INTO HB_ST_ICONS (ID, NAME) VALUES (1, 'Визитки');
INSERT INTO HB_ST_ICONS (ID, NAME) VALUES (2, 'Листовки');
INSERT INTO HB_ST_ICONS (ID, NAME) VALUES (3, 'Баннеры');
INSERT INTO HB_ST_ICONS (ID, NAME) VALUES (4, 'Брошюры');
INSERT INTO HB_ST_ICONS (ID, NAME) VALUES (5, 'Сувениры');

-- The first three users keep their passwords: "Администратор" admin, "Менеджер" 1234 and a
-- blocked one.
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX)
VALUES (1, 'Администратор', 0, 'Администратор', 0);
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX)
VALUES (2, 'Менеджер', 1, 'Менеджер', 1);
INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX, USER_BLOCKED)
VALUES (3, 'Заблокированный', 2, 'Приёмщик', 0, TRUE);
INSERT INTO HB_USERS_PASS (USER_ID, PASS_HASH) VALUES (1, @SALTED_MD5('admin'));
INSERT INTO HB_USERS_PASS (USER_ID, PASS_HASH) VALUES (2, @SALTED_MD5('1234'));
INSERT INTO HB_USERS_PASS (USER_ID, PASS_HASH) VALUES (3, @SALTED_MD5('blocked'));

-- The order folders are on the shop's share, which every workstation maps to its own mount of it
-- (settings.ini, section PATHS).
-- The mail templates: the standard letter for mail and order forms, the bill's letter for bills,
-- the ready letter for a done order (sent by hand: no automatic status mail).
INSERT INTO HB_COMMON_SETTINGS (ID, ORDERS_PATH, SOURCE_PATH, FINAL_PATH, IMPOSIT_PATH, ACT_NOTES_TOP_TEMPL,
                                ACT_NOTES_CENTER_TEMPL, SCH_NOTES_TOP_TEMPL, SCH_NOTES_CENTER_TEMPL, MAIL_FROM,
                                DEF_DELIVERY_COST, MAIL_TEMPLATE_ID_1, MAIL_TEMPLATE_ID_2, MAIL_TEMPLATE_ID_6,
                                MAIL_TEMPLATE_ID_9)
VALUES (1, '\\velmora\orders\', '\\velmora\orders\source\', '\\velmora\orders\final\', '\\velmora\orders\imposition\',
        'Вышеперечисленные услуги выполнены полностью и в срок.', 'Заказчик претензий по объему, качеству и срокам оказания услуг не имеет.',
        'Внимание! Оплата данного счета означает согласие с условиями поставки товара.', 'Счет действителен в течение 5 банковских дней.',
        'Демо-типография', 350, 1, 1, 3, 2);

INSERT INTO DB_VERSION (APP_MAJOR, APP_MINOR, APP_RELEASE) VALUES (2, 0, 1);

INSERT INTO DEMO_VALUES (ID, V_SMALLINT, V_INTEGER, V_BIGINT, V_NUMERIC, V_DOUBLE, V_DATE, V_TIMESTAMP,
                         V_BOOLEAN, V_VARCHAR, V_TEXT)
VALUES (1, -12, 123456, 9007199254740993, 1234.50, 0.1, '2024-03-05', '2024-03-05 14:30:15.678',
        TRUE, 'Привет, "мир"', 'Строка 1
Строка 2');
INSERT INTO DEMO_VALUES (ID) VALUES (2);
