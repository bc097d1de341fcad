-- Rows 1..10000 with grp = id % 7 and val = 3 * id; the expected results in
-- workload.out follow from these formulas (see the comments there).
CREATE TABLE t(id INTEGER PRIMARY KEY, grp INTEGER, val INTEGER, name TEXT);
CREATE TABLE g(grp INTEGER PRIMARY KEY, label TEXT);
INSERT INTO g VALUES (0, 'zero'), (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five'), (6, 'six');
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000)
INSERT INTO t SELECT i, i % 7, i * 3, 'n' || i FROM c;
SELECT count(*), sum(val) FROM t;
SELECT grp, count(*) FROM t GROUP BY grp ORDER BY grp;
CREATE INDEX t_grp ON t(grp);
SELECT sum(val) FROM t WHERE grp = 0;
SELECT printf('%.2f', avg(val)) FROM t WHERE grp = 0;
DELETE FROM t WHERE id % 2 = 0;
SELECT count(*), sum(id) FROM t;
UPDATE t SET val = val + 1 WHERE id <= 100;
SELECT sum(val) FROM t WHERE id <= 100;
SELECT count(*) FROM t WHERE name LIKE 'n1%';
SELECT length(group_concat(name, '')) FROM (SELECT name FROM t WHERE id < 20);
BEGIN;
INSERT INTO t VALUES (20000, 3, 1, 'x');
ROLLBACK;
SELECT count(*) FROM t;
SELECT max(id), min(id) FROM t;
SELECT g.label, count(*) FROM t JOIN g ON t.grp = g.grp WHERE g.grp = 3;
SELECT name FROM t ORDER BY name LIMIT 3;
PRAGMA integrity_check;
