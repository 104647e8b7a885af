-- The seed of larimo.sqlite: the database the program writes on first
-- start. Built into bot/db's library at build time with the sqlite3
-- program. It holds every table, column and index of the models in db.cpp
-- (migration finds nothing to add) and differs from a migrated file in:
--   * paglooms, pagloom_queries and pagloom_previews keep their columns in
--     a different order and declare a foreign key to pagloom_page_data, so
--     their rows can only refer to an existing page data row (a database
--     made by migration alone declares none);
--   * sqlite_sequence continues past ids used before, so new rows start at
--     page data 115, content queries 805, previews 136, layouts 118, page
--     feeds 173, query feeds 24845 and muted posts 23;
--   * seven query feeds point at page feed 170, which does not exist; the
--     first cleanup deletes them.
-- Tables that match migration are written exactly as the migrator writes
-- them (see the tests).
PRAGMA page_size = 4096;
PRAGMA encoding = 'UTF-8';

BEGIN;

CREATE TABLE `hushposts` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text NOT NULL,`first_lang` text NOT NULL,`second_lang` text NOT NULL,`profanities` numeric NOT NULL,`english_words` numeric NOT NULL);

CREATE TABLE `hushpost_checks` (`hash` text NOT NULL PRIMARY KEY,`date` datetime NOT NULL);

CREATE TABLE `paglooms` (`id` integer PRIMARY KEY AUTOINCREMENT,`page_data_id` integer NOT NULL,`enabled` boolean NOT NULL DEFAULT true,`template_url` text NOT NULL,`html` text NOT NULL,`target_query` text NOT NULL,`js_func` text NOT NULL,`gen_data` text NOT NULL,`name` text,`model` text,`user_comment` text,`explanation` text,`js_func_html` text NOT NULL,`url` text NOT NULL,CONSTRAINT `fk_paglooms_page_data` FOREIGN KEY (`page_data_id`) REFERENCES `pagloom_page_data`(`id`));
CREATE INDEX `idx_paglooms_page_data_id` ON `paglooms`(`page_data_id`);

CREATE TABLE `pagloom_page_data` (`id` integer PRIMARY KEY AUTOINCREMENT,`hostname` text NOT NULL,`disqualifying_queries` text NOT NULL,`url` text NOT NULL,`model` text NOT NULL,`enabled` boolean NOT NULL DEFAULT true,`rss_only` boolean NOT NULL DEFAULT false);

CREATE TABLE `pagloom_queries` (`id` integer PRIMARY KEY AUTOINCREMENT,`page_data_id` integer NOT NULL,`name` text NOT NULL,`reason` text NOT NULL,`query` text NOT NULL,`score` integer NOT NULL,`js_func` text NOT NULL,`js_merge_func` text,`js_return` text,`enabled` boolean NOT NULL DEFAULT true,`model` text,`url` text NOT NULL,`js_rss_func` text,`js_rss_return` text,CONSTRAINT `fk_pagloom_page_data_queries` FOREIGN KEY (`page_data_id`) REFERENCES `pagloom_page_data`(`id`));
CREATE INDEX `idx_pagloom_queries_page_data_id` ON `pagloom_queries`(`page_data_id`);

CREATE TABLE `pagloom_previews` (`id` integer PRIMARY KEY AUTOINCREMENT,`page_data_id` integer NOT NULL,`html` text NOT NULL,`template_url` text NOT NULL,`enabled` boolean NOT NULL DEFAULT true,`explanation` text,`gen_data` text,`user_comment` text,`model` text,`url` text NOT NULL,`hostname` text NOT NULL,CONSTRAINT `fk_pagloom_previews_page_data` FOREIGN KEY (`page_data_id`) REFERENCES `pagloom_page_data`(`id`));
CREATE INDEX `idx_pagloom_previews_page_data_id` ON `pagloom_previews`(`page_data_id`);

CREATE TABLE `pagloom_page_feeds` (`id` integer PRIMARY KEY AUTOINCREMENT,`page_data_id` integer NOT NULL,`title` text,`url` text,`frequency` text NOT NULL,`enabled` boolean NOT NULL DEFAULT true,`last_refresh` datetime);
CREATE INDEX `idx_pagloom_page_feeds_page_data_id` ON `pagloom_page_feeds`(`page_data_id`);

CREATE TABLE `pagloom_query_feeds` (`id` integer PRIMARY KEY AUTOINCREMENT,`pagloom_page_feed_id` integer NOT NULL,`pagloom_query_id` integer NOT NULL,`content` text);
CREATE INDEX `idx_pagloom_query_feeds_pagloom_page_feed_id` ON `pagloom_query_feeds`(`pagloom_page_feed_id`);
CREATE INDEX `idx_pagloom_query_feeds_pagloom_query_id` ON `pagloom_query_feeds`(`pagloom_query_id`);
CREATE UNIQUE INDEX `idx_pagloom_query_feeds_page_feed_query` ON `pagloom_query_feeds`(`pagloom_page_feed_id`,`pagloom_query_id`);

-- Feed documents left from a page feed that is gone.
INSERT INTO `pagloom_query_feeds` (`id`, `pagloom_page_feed_id`, `pagloom_query_id`, `content`)
SELECT 24837 + n, 170, 796 + n,
       '<?xml version="1.0" encoding="UTF-8"?>' || char(10) ||
       '<feed xmlns="http://www.w3.org/2005/Atom"><title>Query ' || (796 + n) ||
       '</title><id>urn:larimo:pagloom:query:' || (796 + n) ||
       '</id><updated>2024-01-01T00:00:00Z</updated></feed>'
FROM (WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 7) SELECT n FROM k);

-- The next ids: one past each seq.
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence (name, seq) VALUES
  ('hushposts', 22),
  ('paglooms', 117),
  ('pagloom_page_data', 114),
  ('pagloom_queries', 804),
  ('pagloom_previews', 135),
  ('pagloom_page_feeds', 172),
  ('pagloom_query_feeds', 24844);

COMMIT;
