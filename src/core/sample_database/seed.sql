-- The sample database's rows, generated inside the build's one transaction
-- after the schema script and before the trigger script.
--
-- Everything is set-based and repeatable: the rows come from a fixed
-- pseudo-random table and fixed word lists, so every machine generates the
-- same rows. Only the times move: they are placed relative to the generation
-- time, so the last 30 days always hold data. A caller that wants identical
-- times fills temp.seed_clock before this script runs.
--
-- Joins are written as CROSS JOIN so that SQLite keeps the written order:
-- the driving table first, then primary-key lookups into the helpers.
--
-- Helper tables (all TEMP, dropped at the end):
--   seed_clock       the generation time, Unix seconds
--   rng              420,000 rows n, a, b, c of the Park-Miller sequence
--   seed_rng_offsets   the multipliers rng is built from
--   seed_words       word lists (list, idx) with their sizes in seed_lists
--   seed_countries   per country: language, time zone, dialling code
--   seed_variant_pool  shuffled variant lists that order lines draw from
--   seed_counter     the numbers 1 to 8, for lines and steps
--   seed_status_steps  the status history an order went through
--
-- Each generated table draws from its own slice of rng:
--   customers 0-19999, addresses 20000-39999, customer_profiles 40000-51999
--   (and 335000-346999), orders 52000-111999, subscriptions 112000-114499,
--   stock_movements 114500-126499, transfers 126500-126739, staff
--   126740-126803, support_tickets 127000-132999, legacy rows 152000-152399,
--   event sessions 160000-184999, event steps 185000-334999; order lines,
--   reviews, invoices and payments scatter over the whole table by key.
-- Small draws take separate digit groups of one value (x % 100, x / 100 %
-- 100, ...) or divide by a prime first, so that draws from one value do not
-- follow each other.

-- A 128 MiB page cache, more than the whole file (about 64 MiB): no page is
-- evicted and read back, neither while seeding nor in the ANALYZE and VACUUM
-- that follow on the same connection. It lasts for this connection only; the
-- file does not keep it.
PRAGMA cache_size = -131072;

-- 1. The generation time.
CREATE TEMP TABLE IF NOT EXISTS seed_clock (now_epoch INTEGER NOT NULL);
INSERT INTO seed_clock (now_epoch) SELECT unixepoch('now') WHERE NOT EXISTS (SELECT 1 FROM seed_clock);

-- 2. Pseudo-random numbers: Park-Miller (Lehmer) with multiplier 48271 and
-- modulus 2^31 - 1, seeded with 20261012: X(k) = 20261012 * 48271^k mod
-- (2^31 - 1). Row n holds a = X(3n+1), b = X(3n+2), c = X(3n+3).
--
-- Stepping 1.26 million times through a recursive query is slow, so the
-- table is built from two short sequences instead: 420 block starts
-- X(3000 * block) (965423241 is 48271^3000 mod 2^31 - 1) and 1000 offsets
-- 48271^(3i+1), 48271^(3i+2), 48271^(3i+3) (182605794 and 1291394886 are
-- 48271^2 and 48271^3), multiplied together. Every product of two values
-- below 2^31 stays below 2^62, so nothing overflows.
CREATE TEMP TABLE seed_rng_offsets (i INTEGER PRIMARY KEY, m1 INTEGER NOT NULL, m2 INTEGER NOT NULL, m3 INTEGER NOT NULL);
WITH RECURSIVE offsets(i, m1, m2, m3) AS (
  SELECT 0, 48271, 182605794, 1291394886
  UNION ALL
  SELECT i + 1, m1 * 1291394886 % 2147483647, m2 * 1291394886 % 2147483647, m3 * 1291394886 % 2147483647
  FROM offsets WHERE i < 999
)
INSERT INTO seed_rng_offsets (i, m1, m2, m3) SELECT i, m1, m2, m3 FROM offsets;
CREATE TEMP TABLE rng (n INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER NOT NULL, c INTEGER NOT NULL);
WITH RECURSIVE blocks(block, start) AS (
  SELECT 0, 20261012
  UNION ALL
  SELECT block + 1, start * 965423241 % 2147483647 FROM blocks WHERE block < 419
)
INSERT INTO rng (n, a, b, c)
SELECT b.block * 1000 + o.i, b.start * o.m1 % 2147483647, b.start * o.m2 % 2147483647, b.start * o.m3 % 2147483647
FROM blocks AS b CROSS JOIN seed_rng_offsets AS o;
DROP TABLE seed_rng_offsets;

CREATE TEMP TABLE seed_counter (n INTEGER PRIMARY KEY);
INSERT INTO seed_counter (n) VALUES (1), (2), (3), (4), (5), (6), (7), (8);

-- 3. Word lists. Repeated entries weight the draw. `alt` is the ASCII form
-- of a name (for e-mail addresses) or a second text (a review's title, a
-- place's city).
CREATE TEMP TABLE seed_word_input (id INTEGER PRIMARY KEY, list TEXT NOT NULL, word TEXT NOT NULL, alt TEXT);
INSERT INTO seed_word_input (list, word, alt) VALUES
  ('first', 'Ana', 'ana'), ('first', 'João', 'joao'), ('first', 'Inês', 'ines'), ('first', 'Tiago', 'tiago'),
  ('first', 'Beatriz', 'beatriz'), ('first', 'Miguel', 'miguel'), ('first', 'Sofia', 'sofia'), ('first', 'Rui', 'rui'),
  ('first', 'Lucía', 'lucia'), ('first', 'Javier', 'javier'), ('first', 'Carmen', 'carmen'), ('first', 'Álvaro', 'alvaro'),
  ('first', 'Chloé', 'chloe'), ('first', 'Théo', 'theo'), ('first', 'Camille', 'camille'), ('first', 'Léa', 'lea'),
  ('first', 'Lukas', 'lukas'), ('first', 'Jürgen', 'juergen'), ('first', 'Anna', 'anna'), ('first', 'Felix', 'felix'),
  ('first', 'Sanne', 'sanne'), ('first', 'Daan', 'daan'), ('first', 'Aoife', 'aoife'), ('first', 'Seán', 'sean'),
  ('first', 'Niamh', 'niamh'), ('first', 'Giulia', 'giulia'), ('first', 'Lorenzo', 'lorenzo'), ('first', 'Emma', 'emma'),
  ('first', 'Noah', 'noah'), ('first', 'Søren', 'soren'), ('first', 'Freja', 'freja'), ('first', 'Zofia', 'zofia'),
  ('first', 'Łukasz', 'lukasz'), ('first', 'Olga', 'olga'), ('first', 'Mateo', 'mateo'), ('first', 'Maya', 'maya'),
  ('first', 'Yusuf', 'yusuf'), ('first', 'Amara', 'amara'), ('first', 'Kenji', 'kenji'), ('first', 'Mei', 'mei'),
  ('last', 'Silva', 'silva'), ('last', 'Santos', 'santos'), ('last', 'Ferreira', 'ferreira'), ('last', 'Pereira', 'pereira'),
  ('last', 'Oliveira', 'oliveira'), ('last', 'Costa', 'costa'), ('last', 'Gonçalves', 'goncalves'), ('last', 'García', 'garcia'),
  ('last', 'Fernández', 'fernandez'), ('last', 'López', 'lopez'), ('last', 'Martin', 'martin'), ('last', 'Dubois', 'dubois'),
  ('last', 'Lefèvre', 'lefevre'), ('last', 'Moreau', 'moreau'), ('last', 'Müller', 'mueller'), ('last', 'Schmidt', 'schmidt'),
  ('last', 'Schäfer', 'schaefer'), ('last', 'Weber', 'weber'), ('last', 'de Vries', 'devries'), ('last', 'Jansen', 'jansen'),
  ('last', 'Bakker', 'bakker'), ('last', 'Murphy', 'murphy'), ('last', 'O''Brien', 'obrien'), ('last', 'Kelly', 'kelly'),
  ('last', 'Rossi', 'rossi'), ('last', 'Russo', 'russo'), ('last', 'Bianchi', 'bianchi'), ('last', 'Peeters', 'peeters'),
  ('last', 'Janssens', 'janssens'), ('last', 'Jensen', 'jensen'), ('last', 'Nielsen', 'nielsen'), ('last', 'Sørensen', 'sorensen'),
  ('last', 'Nowak', 'nowak'), ('last', 'Kowalski', 'kowalski'), ('last', 'Wiśniewska', 'wisniewska'), ('last', 'Novak', 'novak'),
  ('last', 'Okafor', 'okafor'), ('last', 'Tanaka', 'tanaka'), ('last', 'Chen', 'chen'), ('last', 'Nakamura', 'nakamura'),
  ('place', 'PT', 'Lisboa'), ('place', 'PT', 'Lisboa'), ('place', 'PT', 'Lisboa'), ('place', 'PT', 'Lisboa'),
  ('place', 'PT', 'Porto'), ('place', 'PT', 'Porto'), ('place', 'PT', 'Porto'), ('place', 'PT', 'Braga'),
  ('place', 'PT', 'Coimbra'), ('place', 'ES', 'Madrid'), ('place', 'ES', 'Madrid'), ('place', 'ES', 'Barcelona'),
  ('place', 'ES', 'Barcelona'), ('place', 'ES', 'Sevilla'), ('place', 'FR', 'Paris'), ('place', 'FR', 'Paris'),
  ('place', 'FR', 'Lyon'), ('place', 'DE', 'Berlin'), ('place', 'DE', 'Berlin'), ('place', 'DE', 'München'),
  ('place', 'DE', 'Köln'), ('place', 'NL', 'Amsterdam'), ('place', 'NL', 'Utrecht'), ('place', 'IE', 'Dublin'),
  ('place', 'IE', 'Dublin'), ('place', 'IE', 'Cork'), ('place', 'IT', 'Milano'), ('place', 'IT', 'Roma'),
  ('place', 'BE', 'Bruxelles'), ('place', 'BE', 'Gent'), ('place', 'DK', 'København'), ('place', 'DK', 'Aarhus'),
  ('place', 'PL', 'Warszawa'), ('place', 'PL', 'Kraków'),
  ('domain', 'example.com', NULL), ('domain', 'example.com', NULL), ('domain', 'example.org', NULL),
  ('domain', 'example.net', NULL), ('domain', 'mail.example', NULL), ('domain', 'post.example', NULL),
  ('street:PT', 'Rua Augusta', NULL), ('street:PT', 'Avenida da Liberdade', NULL), ('street:PT', 'Rua de Santa Catarina', NULL),
  ('street:PT', 'Travessa do Carmo', NULL), ('street:ES', 'Calle Mayor', NULL), ('street:ES', 'Gran Vía', NULL),
  ('street:ES', 'Calle de Alcalá', NULL), ('street:FR', 'Rue de Rivoli', NULL), ('street:FR', 'Boulevard Saint-Germain', NULL),
  ('street:FR', 'Rue de la République', NULL), ('street:DE', 'Hauptstraße', NULL), ('street:DE', 'Bergmannstraße', NULL),
  ('street:DE', 'Schillerstraße', NULL), ('street:NL', 'Keizersgracht', NULL), ('street:NL', 'Oudegracht', NULL),
  ('street:NL', 'Lange Voorhout', NULL), ('street:IE', 'Grafton Street', NULL), ('street:IE', 'Patrick Street', NULL),
  ('street:IE', 'Harcourt Road', NULL), ('street:IT', 'Via Roma', NULL), ('street:IT', 'Via Garibaldi', NULL),
  ('street:IT', 'Corso Vittorio Emanuele', NULL), ('street:BE', 'Rue Neuve', NULL), ('street:BE', 'Veldstraat', NULL),
  ('street:BE', 'Avenue Louise', NULL), ('street:DK', 'Østergade', NULL), ('street:DK', 'Nørrebrogade', NULL),
  ('street:DK', 'Vesterbrogade', NULL), ('street:PL', 'ulica Długa', NULL), ('street:PL', 'ulica Floriańska', NULL),
  ('street:PL', 'Nowy Świat', NULL),
  ('origin', 'Ethiopia', NULL), ('origin', 'Kenya', NULL), ('origin', 'Colombia', NULL), ('origin', 'Brazil', NULL),
  ('origin', 'Guatemala', NULL), ('origin', 'Costa Rica', NULL), ('origin', 'Rwanda', NULL), ('origin', 'Indonesia', NULL),
  ('origin', 'Peru', NULL), ('origin', 'Honduras', NULL), ('origin', 'Burundi', NULL), ('origin', 'El Salvador', NULL),
  ('brew', 'V60', NULL), ('brew', 'V60', NULL), ('brew', 'AeroPress', NULL), ('brew', 'Chemex', NULL),
  ('brew', 'cafetière', NULL), ('brew', 'espresso', NULL), ('brew', 'espresso', NULL), ('brew', 'moka pot', NULL),
  ('brew', 'cold brew', NULL), ('brew', 'batch brew', NULL), ('brew', 'Kalita Wave', NULL),
  ('grinder', 'hand grinder', NULL), ('grinder', 'flat burr grinder', NULL), ('grinder', 'conical burr grinder', NULL),
  ('grinder', 'blade grinder', NULL), ('grinder', 'our Steel Burr Hand Grinder', NULL),
  ('milk', 'oat', NULL), ('milk', 'oat', NULL), ('milk', 'whole', NULL), ('milk', 'skimmed', NULL), ('milk', 'almond', NULL),
  ('milk', 'soy', NULL), ('milk', 'none', NULL), ('milk', 'none', NULL),
  ('courier', 'CTT', NULL), ('courier', 'DHL', NULL), ('courier', 'DPD', NULL), ('courier', 'GLS', NULL),
  ('courier', 'An Post', NULL), ('courier', 'PostNL', NULL),
  ('weekday', 'Monday', NULL), ('weekday', 'Tuesday', NULL), ('weekday', 'Wednesday', NULL), ('weekday', 'Thursday', NULL),
  ('weekday', 'Friday', NULL), ('weekday', 'Saturday', NULL),
  ('referral', 'instagram', NULL), ('referral', 'instagram', NULL), ('referral', 'friend', NULL), ('referral', 'friend', NULL),
  ('referral', 'search engine', NULL), ('referral', 'podcast', NULL), ('referral', 'café visit', NULL),
  ('referral', 'newsletter', NULL), ('referral', 'market stall', NULL),
  ('company', 'Atelier Nove', NULL), ('company', 'Praça Digital Lda', NULL), ('company', 'Kaffeehaus Weber GmbH', NULL),
  ('company', 'Studio Lumen', NULL), ('company', 'Brightside Design Ltd', NULL), ('company', 'Ferreira & Filhos', NULL),
  ('company', 'Nordlys ApS', NULL), ('company', 'Casa Verde SL', NULL), ('company', 'Tulip Labs BV', NULL),
  ('company', 'Ciao Ufficio Srl', NULL),
  ('job', 'Office manager', NULL), ('job', 'Head chef', NULL), ('job', 'Founder', NULL), ('job', 'Studio lead', NULL),
  ('job', 'Operations lead', NULL), ('job', 'Procurement', NULL),
  ('delivery', 'Leave with the neighbour at no. 12', NULL), ('delivery', 'Ring twice, the bell is quiet', NULL),
  ('delivery', 'Deliver to reception', NULL), ('delivery', 'Contains glass — please do not throw', NULL),
  ('delivery', 'Porteiro no rés-do-chão', NULL), ('delivery', 'Bitte beim Nachbarn abgeben', NULL),
  ('safe_place', 'Porch', NULL), ('safe_place', 'Behind the bin store', NULL), ('safe_place', 'Reception', NULL),
  ('safe_place', 'Garage', NULL), ('safe_place', 'Letterbox if it fits', NULL),
  ('accessibility', 'Large print invoices please', NULL), ('accessibility', 'Hard of hearing: e-mail rather than phone', NULL),
  ('accessibility', 'Step-free delivery only', NULL),
  ('profile_note', 'Brings pastries for the café team at Christmas', NULL),
  ('profile_note', 'Prefers roast dates under 7 days', NULL),
  ('profile_note', 'Received the wrong grind twice: double-check packing', NULL),
  ('profile_note', 'Wholesale lead, talk to sales', NULL),
  ('order_note', 'Gift message: Feliz aniversário!', NULL), ('order_note', 'Leave at the door', NULL),
  ('order_note', 'Grind fresh if possible', NULL), ('order_note', 'No plastic packaging please', NULL),
  ('order_note', 'Call on arrival', NULL), ('order_note', 'Alles Gute zum Geburtstag!', NULL),
  ('order_note', 'Merci beaucoup !', NULL), ('order_note', 'Office closes at 17:00', NULL),
  ('order_note', 'Fragile: includes a glass carafe', NULL), ('order_note', 'Para a avó Lurdes ☕', NULL),
  ('review_good', 'Bright, juicy and sweet. My new daily cup.', 'Wonderful'),
  ('review_good', 'Chegou fresco e bem embalado. Recomendo!', 'Perfeito'),
  ('review_good', 'Schokoladig mit feiner Säure – genau mein Geschmack.', 'Sehr lecker'),
  ('review_good', 'Arômes de fruits rouges, parfait en V60.', 'Très bon'),
  ('review_good', 'Ideal para espresso, con mucho cuerpo.', 'Delicioso'),
  ('review_good', 'Crema perfetta e gusto rotondo.', 'Ottimo'),
  ('review_good', 'The 1 kg bag lasts the office a week 👍', 'Great value'),
  ('review_good', 'Low acidity, lovely with oat milk.', 'Smooth'),
  ('review_mixed', 'Nice enough, a bit too dark for me.', 'Good, not great'),
  ('review_mixed', 'Gut, aber die Lieferung hat gedauert.', 'Okay'),
  ('review_mixed', 'Bon café mais un peu cher.', 'Correct'),
  ('review_mixed', 'Decent for the price; the grind was coarser than expected.', 'Fine'),
  ('review_bad', 'Tasted stale, the roast date was three weeks old.', 'Disappointing'),
  ('review_bad', 'Muito amargo para o meu gosto.', 'Não gostei'),
  ('review_bad', 'Arrived with a cracked hopper.', 'Broken'),
  ('review_bad', 'Zu sauer, leider nicht mein Fall.', 'Not for me'),
  ('subject', 'Where is my order?', NULL), ('subject', 'Where is my order?', NULL), ('subject', 'Wrong grind received', NULL),
  ('subject', 'Damaged parcel', NULL), ('subject', 'Change subscription cadence', NULL), ('subject', 'Refund request', NULL),
  ('subject', 'Invoice needs VAT number', NULL), ('subject', 'Grinder stopped working', NULL),
  ('subject', 'Promo code not accepted', NULL), ('subject', 'Cancel my subscription', NULL),
  ('subject', 'Wholesale pricing enquiry', NULL), ('subject', 'A encomenda não chegou', NULL),
  ('subject', 'Falsche Mahlung erhalten', NULL),
  ('customer_message', 'Hi, my order still has not arrived. Can you check?', NULL),
  ('customer_message', 'I received filter grind but ordered whole bean.', NULL),
  ('customer_message', 'The box was crushed and the bag is torn.', NULL),
  ('customer_message', 'Could you switch me to fortnightly deliveries?', NULL),
  ('customer_message', 'Olá, a encomenda ainda não chegou.', NULL),
  ('customer_message', 'Thanks, that solved it!', NULL),
  ('customer_message', 'Any update on this?', NULL),
  ('customer_message', 'Bonjour, le code promo ne fonctionne pas.', NULL),
  ('agent_message', 'Thanks for reaching out, I have checked with the courier.', NULL),
  ('agent_message', 'Sorry about that! A replacement is on its way.', NULL),
  ('agent_message', 'I have changed your cadence; the next bag ships on Monday.', NULL),
  ('agent_message', 'Refund issued, it can take 5–10 business days.', NULL),
  ('agent_message', 'Courier claim opened, reference in the order notes.', NULL),
  ('agent_message', 'Could you send a photo of the damage?', NULL),
  ('tag', 'delivery', NULL), ('tag', 'grind', NULL), ('tag', 'subscription', NULL), ('tag', 'refund', NULL),
  ('tag', 'billing', NULL), ('tag', 'equipment', NULL), ('tag', 'promo', NULL), ('tag', 'wholesale', NULL), ('tag', 'vip', NULL),
  ('search', 'ethiopia', NULL), ('search', 'decaf', NULL), ('search', 'espresso blend', NULL), ('search', 'v60', NULL),
  ('search', 'grinder', NULL), ('search', 'gift card', NULL), ('search', 'kenya aa', NULL), ('search', 'colombia', NULL),
  ('search', 'cold brew', NULL), ('search', 'oat milk', NULL), ('search', 'cafetière', NULL), ('search', 'moka', NULL),
  ('search', 'subscription', NULL),
  ('referrer', 'https://www.google.com/', NULL), ('referrer', 'https://www.google.com/', NULL),
  ('referrer', 'https://www.instagram.com/', NULL), ('referrer', 'https://duckduckgo.com/', NULL),
  ('referrer', 'https://www.reddit.com/r/Coffee/', NULL), ('referrer', 'newsletter', NULL),
  ('landing', '/', NULL), ('landing', '/', NULL), ('landing', '/', NULL), ('landing', '/shop', NULL),
  ('landing', '/shop/coffee', NULL), ('landing', '/blog/brewing-guide-v60', NULL), ('landing', '/subscriptions', NULL),
  ('landing', '/cafes', NULL),
  ('refund_note', 'Courier confirmed the parcel was lost.', NULL), ('refund_note', 'Customer sent photos of the damage.', NULL),
  ('refund_note', 'Partial refund agreed by phone.', NULL), ('refund_note', 'Reembolso total, pedido atrasado.', NULL),
  ('legacy_country', 'PT', NULL), ('legacy_country', 'Portugal', NULL), ('legacy_country', 'pt', NULL),
  ('legacy_country', 'DE', NULL), ('legacy_country', 'Deutschland', NULL), ('legacy_country', 'ES', NULL),
  ('legacy_country', 'España', NULL), ('legacy_country', 'fr', NULL), ('legacy_country', 'IE', NULL),
  ('legacy_country', '', NULL);

CREATE TEMP TABLE seed_words (
  list TEXT NOT NULL, idx INTEGER NOT NULL, word TEXT NOT NULL, alt TEXT, PRIMARY KEY (list, idx)
) WITHOUT ROWID;
INSERT INTO seed_words (list, idx, word, alt)
SELECT list, row_number() OVER (PARTITION BY list ORDER BY id) - 1, word, alt FROM seed_word_input;
CREATE TEMP TABLE seed_lists (list TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO seed_lists (list, size) SELECT list, count(*) FROM seed_words GROUP BY list;

CREATE TEMP TABLE seed_countries (
  code TEXT PRIMARY KEY, language TEXT NOT NULL, timezone TEXT NOT NULL, dial TEXT NOT NULL
) WITHOUT ROWID;
INSERT INTO seed_countries (code, language, timezone, dial) VALUES
  ('PT', 'pt', 'Europe/Lisbon', '351'), ('ES', 'es', 'Europe/Madrid', '34'), ('FR', 'fr', 'Europe/Paris', '33'),
  ('DE', 'de', 'Europe/Berlin', '49'), ('NL', 'nl', 'Europe/Amsterdam', '31'), ('IE', 'en', 'Europe/Dublin', '353'),
  ('IT', 'it', 'Europe/Rome', '39'), ('BE', 'fr', 'Europe/Brussels', '32'), ('DK', 'da', 'Europe/Copenhagen', '45'),
  ('PL', 'pl', 'Europe/Warsaw', '48');

-- 4. Fixed rows.
INSERT INTO categories (id, parent_id, name, slug, sort_order) VALUES
  (1, NULL, 'Coffee', 'coffee', 0),
  (2, 1, 'Single origin', 'single-origin', 0),
  (3, 1, 'Blends', 'blends', 1),
  (4, 1, 'Decaf', 'decaf', 2),
  (5, NULL, 'Equipment', 'equipment', 1),
  (6, 5, 'Grinders', 'grinders', 0),
  (7, 5, 'Brewers', 'brewers', 1),
  (8, 5, 'Kettles & scales', 'kettles-and-scales', 2),
  (9, NULL, 'Merchandise', 'merchandise', 2),
  (10, NULL, 'Gift cards', 'gift-cards', 3);

-- Thumbnails: 1x1 PNGs, one colour per kind of product.
INSERT INTO products (id, category_id, name, slug, description, roast_level, attributes, tags, base_price_cents,
                      thumbnail, is_active, launched_on)
SELECT p.column1, p.column2, p.column3, p.column4, p.column5, p.column6, p.column7, p.column8, p.column9,
       CASE WHEN p.column2 <= 4 THEN x'89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C4944415478DA63C8F7330700022400F5957F0D190000000049454E44AE426082'
            WHEN p.column2 <= 8 THEN x'89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C4944415478DA63A8A86B030002EE017DA8F1A1D40000000049454E44AE426082'
            WHEN p.column2 = 9 THEN x'89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C4944415478DA63D0AB8D020001E201061A51794C0000000049454E44AE426082'
            ELSE x'89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C4944415478DA6338B9481D0003CA0193D5B6D4930000000049454E44AE426082' END,
       p.column10, date(k.now_epoch, 'unixepoch', '-' || p.column11 || ' days')
FROM (VALUES
  (1, 2, 'Ethiopia Yirgacheffe Kochere', 'ethiopia-yirgacheffe-kochere', 'Jasmine, bergamot and white peach. Washed heirloom varieties from smallholders around Kochere.', 'light',
   '{"origin":"Ethiopia","region":"Yirgacheffe","process":"washed","altitudeM":2000,"notes":["jasmine","bergamot","peach"]}', '["single origin","washed","fruity"]', 1250, 1, 1400),
  (2, 2, 'Ethiopia Guji Natural', 'ethiopia-guji-natural', 'Blueberry jam and dark chocolate from sun-dried cherries.', 'light',
   '{"origin":"Ethiopia","region":"Guji","process":"natural","altitudeM":2100,"notes":["blueberry","cocoa"]}', '["single origin","natural","fruity"]', 1350, 1, 1200),
  (3, 2, 'Kenya Nyeri AA', 'kenya-nyeri-aa', 'Blackcurrant, tomato leaf and a long, juicy finish.', 'light',
   '{"origin":"Kenya","region":"Nyeri","process":"washed","altitudeM":1800,"grade":"AA"}', '["single origin","washed"]', 1450, 1, 1100),
  (4, 2, 'Colombia Huila Excelso', 'colombia-huila-excelso', 'Caramel, red apple and milk chocolate; an easy everyday cup.', 'medium',
   '{"origin":"Colombia","region":"Huila","process":"washed","altitudeM":1650}', '["single origin","everyday"]', 1150, 1, 1500),
  (5, 2, 'Colombia La Esperanza Geisha', 'colombia-la-esperanza-geisha', 'Floral and tea-like. A small lot, roasted once a month.', 'light',
   '{"origin":"Colombia","farm":"La Esperanza","variety":"Geisha","process":"washed","limited":true}', '["single origin","limited","floral"]', 2450, 1, 300),
  (6, 2, 'Brazil Cerrado Mineiro', 'brazil-cerrado-mineiro', 'Hazelnut and cocoa with a heavy body, made for milk drinks.', 'medium-dark',
   '{"origin":"Brazil","region":"Cerrado Mineiro","process":"natural"}', '["single origin","espresso","nutty"]', 990, 1, 1500),
  (7, 2, 'Brazil Sul de Minas Pulped Natural', 'brazil-sul-de-minas', 'Brown sugar and roasted almond.', 'medium',
   '{"origin":"Brazil","region":"Sul de Minas","process":"pulped natural"}', '["single origin","nutty"]', 1050, 1, 900),
  (8, 2, 'Guatemala Huehuetenango', 'guatemala-huehuetenango', 'Orange zest, toffee and a clean finish.', 'medium',
   '{"origin":"Guatemala","region":"Huehuetenango","process":"washed","altitudeM":1900}', '["single origin","washed"]', 1190, 1, 1300),
  (9, 2, 'Costa Rica Tarrazú Honey', 'costa-rica-tarrazu-honey', 'Honey-processed: stone fruit and panela sweetness.', 'medium',
   '{"origin":"Costa Rica","region":"Tarrazú","process":"honey"}', '["single origin","honey"]', 1290, 1, 800),
  (10, 2, 'Rwanda Nyamasheke', 'rwanda-nyamasheke', 'Red grape, hibiscus and black tea.', 'light',
   '{"origin":"Rwanda","region":"Nyamasheke","process":"washed","variety":"Red Bourbon"}', '["single origin","washed","fruity"]', 1350, 1, 700),
  (11, 2, 'Burundi Kayanza', 'burundi-kayanza', 'Sold out for this season: back with the next harvest.', 'light',
   '{"origin":"Burundi","region":"Kayanza","process":"washed","soldOut":true}', '["single origin","seasonal"]', 1320, 0, 1000),
  (12, 2, 'Sumatra Mandheling', 'sumatra-mandheling', 'Earthy, spicy and syrupy; wet-hulled.', 'dark',
   '{"origin":"Indonesia","region":"North Sumatra","process":"wet-hulled"}', '["single origin","bold"]', 1190, 1, 1450),
  (13, 2, 'Peru Cajamarca Organic', 'peru-cajamarca-organic', 'Milk chocolate and mandarin. Certified organic.', 'medium',
   '{"origin":"Peru","region":"Cajamarca","process":"washed","certifications":["organic"]}', '["single origin","organic"]', 1150, 1, 600),
  (14, 2, 'Honduras Santa Bárbara', 'honduras-santa-barbara', 'Red apple, caramel and a silky body.', 'medium',
   '{"origin":"Honduras","region":"Santa Bárbara","process":"washed"}', '["single origin"]', 1190, 1, 500),
  (15, 2, 'El Salvador Finca Kilimanjaro', 'el-salvador-finca-kilimanjaro', 'Plum, cocoa nibs and a long sweet finish.', 'medium',
   '{"origin":"El Salvador","farm":"Finca Kilimanjaro","process":"natural"}', '["single origin","natural"]', 1390, 1, 400),
  (16, 2, 'Panamá Boquete Catuaí', 'panama-boquete-catuai', 'Lime, honeysuckle and cane sugar.', 'light',
   '{"origin":"Panamá","region":"Boquete","variety":"Catuaí","process":"washed"}', '["single origin","floral"]', 1590, 1, 200),
  (17, 3, 'Bica House Espresso', 'bica-house-espresso', 'Our house blend: Brazil and Colombia for a sweet, chocolatey bica.', 'medium-dark',
   '{"components":["Brazil","Colombia"],"recommendedFor":["espresso","moka pot"]}', '["blend","espresso","bestseller"]', 1090, 1, 1600),
  (18, 3, 'Morning Tram Breakfast Blend', 'morning-tram-breakfast-blend', 'Round and easy, good in any brewer.', 'medium',
   '{"components":["Guatemala","Peru"],"recommendedFor":["filter","cafetière"]}', '["blend","everyday"]', 990, 1, 1550),
  (19, 3, 'Dark Harbour', 'dark-harbour', 'Smoky and bold for those who like it dark.', 'dark',
   '{"components":["Sumatra","Brazil"],"recommendedFor":["cafetière","moka pot"]}', '["blend","bold"]', 990, 1, 1300),
  (20, 3, 'Seasonal Filter Blend', 'seasonal-filter-blend', 'Changes with the harvests; always bright and sweet.', 'light',
   '{"components":["Ethiopia","Kenya"],"recommendedFor":["filter"],"seasonal":true}', '["blend","seasonal"]', 1150, 1, 700),
  (21, 3, 'Nata Espresso', 'nata-espresso', 'Custard sweetness for flat whites, named after the pastry.', 'medium-dark',
   '{"components":["Brazil","Honduras","Rwanda"],"recommendedFor":["espresso"]}', '["blend","espresso"]', 1050, 1, 450),
  (22, 4, 'Colombia Decaf Sugarcane', 'colombia-decaf-sugarcane', 'Decaffeinated with sugarcane ethyl acetate; sweet and fruity.', 'medium',
   '{"origin":"Colombia","decafProcess":"sugarcane EA"}', '["decaf"]', 1190, 1, 1000),
  (23, 4, 'Swiss Water Decaf Espresso', 'swiss-water-decaf-espresso', 'Chemical-free decaf for late-evening espressos.', 'medium-dark',
   '{"origin":"Brazil","decafProcess":"Swiss Water"}', '["decaf","espresso"]', 1150, 1, 900),
  (24, 4, 'Mexico Decaf Mountain Water', 'mexico-decaf-mountain-water', 'Cocoa and cinnamon, decaffeinated with mountain water.', 'medium',
   '{"origin":"Mexico","decafProcess":"mountain water"}', '["decaf"]', 1150, 1, 350),
  (25, 6, 'Steel Burr Hand Grinder', 'steel-burr-hand-grinder', 'Stainless conical burrs, 40 clicks per turn.', NULL,
   '{"weightGrams":750,"material":"stainless steel","burr":"conical"}', '["equipment","grinder"]', 8900, 1, 1100),
  (26, 6, 'Electric Flat Burr Grinder', 'electric-flat-burr-grinder', '64 mm flat burrs, single-dose friendly.', NULL,
   '{"weightGrams":4200,"material":"aluminium","burr":"flat","voltage":230}', '["equipment","grinder","electric"]', 29900, 1, 600),
  (27, 7, 'Ceramic V60 Dripper 02', 'ceramic-v60-dripper-02', 'The classic cone dripper in white porcelain.', NULL,
   '{"weightGrams":480,"material":"porcelain","size":"02"}', '["equipment","pour over"]', 2490, 1, 1500),
  (28, 7, 'Glass Pour-over Carafe', 'glass-pour-over-carafe', 'Borosilicate carafe, 600 ml.', NULL,
   '{"weightGrams":350,"material":"borosilicate glass","volumeMl":600}', '["equipment","pour over"]', 2990, 1, 1200),
  (29, 7, 'Travel Press Brewer', 'travel-press-brewer', 'Immersion brewer that fits in a backpack.', NULL,
   '{"weightGrams":300,"material":"polypropylene"}', '["equipment","travel"]', 3990, 1, 800),
  (30, 7, 'Stovetop Moka Pot 6-cup', 'stovetop-moka-pot-6-cup', 'Aluminium moka pot, six cups.', NULL,
   '{"weightGrams":650,"material":"aluminium","cups":6}', '["equipment","moka"]', 3490, 1, 1400),
  (31, 8, 'Gooseneck Kettle 1 L', 'gooseneck-kettle-1l', 'Temperature control to the degree.', NULL,
   '{"weightGrams":1100,"material":"stainless steel","volumeMl":1000,"voltage":230}', '["equipment","kettle"]', 6990, 1, 900),
  (32, 8, 'Brew Scale with Timer', 'brew-scale-with-timer', '0.1 g resolution and a built-in timer.', NULL,
   '{"weightGrams":400,"resolutionG":0.1}', '["equipment","scale"]', 4590, 1, 1000),
  (33, 9, 'Bica & Bean Enamel Mug', 'bica-and-bean-enamel-mug', 'Enamel mug with our tram logo.', NULL,
   '{"weightGrams":280,"material":"enamel","volumeMl":350}', '["merchandise"]', 1490, 1, 1300),
  (34, 9, 'Canvas Tote Bag', 'canvas-tote-bag', 'Discontinued.', NULL,
   '{"weightGrams":150,"material":"cotton canvas"}', '["merchandise"]', 1290, 0, 1450),
  (35, 9, 'Barista Apron', 'barista-apron', 'Waxed cotton with leather straps.', NULL,
   '{"weightGrams":600,"material":"waxed cotton"}', '["merchandise"]', 3490, 1, 700),
  (36, 10, 'Gift Card €25', 'gift-card-25', 'Sent by e-mail; valid for two years in the shop and in the cafés.', NULL,
   '{"weightGrams":0,"delivery":"e-mail","validityMonths":24}', '["gift"]', 2500, 1, 1600)
) AS p CROSS JOIN seed_clock AS k;

-- Coffees in 250 g and 1 kg bags, three grinds each (1 kg at 3.4 times the
-- 250 g price); everything else has one variant.
INSERT INTO product_variants (id, product_id, sku, size_grams, grind, price_cents, weight_grams, is_active)
SELECT row_number() OVER (ORDER BY product_id, size_grams, grind_order), product_id, sku, size_grams, grind,
       price_cents, weight_grams, is_active
FROM (
  SELECT p.id AS product_id,
         printf('BB-%03d-%s-%s', p.id, CASE s.column1 WHEN 250 THEN '250' ELSE '1K' END, g.column3) AS sku,
         s.column1 AS size_grams, g.column2 AS grind, g.column1 AS grind_order,
         CAST(round(p.base_price_cents * s.column2) AS INTEGER) AS price_cents,
         s.column1 + s.column3 AS weight_grams, p.is_active
  FROM products AS p
  CROSS JOIN (VALUES (250, 1.0, 18), (1000, 3.4, 42)) AS s
  CROSS JOIN (VALUES (1, 'whole bean', 'WB', 0), (2, 'filter', 'FI', 0), (3, 'espresso', 'ES', 1), (3, 'cafetière', 'CA', 2)) AS g
  WHERE p.category_id IN (2, 3, 4)
    AND g.column4 IN (0, CASE WHEN p.category_id = 2 THEN 2 ELSE 1 END)
  UNION ALL
  SELECT p.id, printf('BB-%03d', p.id), NULL, NULL, 0, p.base_price_cents,
         json_extract(p.attributes, '$.weightGrams') + 20, p.is_active
  FROM products AS p
  WHERE p.category_id NOT IN (2, 3, 4)
)
ORDER BY product_id, size_grams, grind_order;

INSERT INTO promo_codes (code, description, discount_percent, valid_from, valid_until, max_uses)
SELECT p.column1, p.column2, p.column3, date(k.now_epoch, 'unixepoch', '-' || p.column4 || ' days'),
       CASE WHEN p.column5 IS NULL THEN NULL ELSE date(k.now_epoch, 'unixepoch', '-' || p.column5 || ' days') END,
       p.column6
FROM (VALUES
  ('WELCOME10', '10 % off the first order', 10, 730, NULL, NULL),
  ('SUMMER15', 'Summer sale', 15, 560, 500, 2000),
  ('BLACKFRIDAY25', 'Black Friday weekend', 25, 390, 386, NULL),
  ('XMAS20', 'Christmas gifts', 20, 360, 340, 5000),
  ('NEWYEAR10', 'New year, new beans', 10, 350, 330, NULL),
  ('CAFE5', 'Show this code in any café', 5, 700, NULL, NULL),
  ('GRINDER12', 'Grinder launch week', 12, 300, 270, 500),
  ('SPRING15', 'Spring origins', 15, 270, 240, 1500),
  ('PODCAST20', 'Podcast listeners', 20, 200, NULL, 1000),
  ('VERÃO10', 'Verão em Lisboa', 10, 190, 130, NULL),
  ('BLACKFRIDAY30', 'Black Friday weekend', 30, 25, 21, NULL),
  ('WINTER10', 'Winter warmers', 10, 20, NULL, NULL)
) AS p CROSS JOIN seed_clock AS k;

INSERT INTO warehouses (id, code, name, city, country_code, is_active) VALUES
  (1, 'LIS1', 'Lisbon roastery warehouse', 'Lisboa', 'PT', 1),
  (2, 'BER1', 'Berlin fulfilment', 'Berlin', 'DE', 1),
  (3, 'DUB1', 'Dublin fulfilment', 'Dublin', 'IE', 1),
  (4, 'MAD1', 'Madrid overflow (closed)', 'Madrid', 'ES', 0);

-- Each café's manager is staff 2 to 7, inserted below: the reference is
-- checked at commit.
INSERT INTO cafes (id, name, city, country_code, latitude, longitude, seats, has_roastery, opening_hours, opened_on, manager_id)
SELECT c.column1, c.column2, c.column3, c.column4, c.column5, c.column6, c.column7, c.column8, c.column9,
       date(k.now_epoch, 'unixepoch', '-' || c.column10 || ' days'), c.column1 + 1
FROM (VALUES
  (1, 'Bica & Bean Chiado', 'Lisboa', 'PT', 38.7107, -9.1428, 48, 1,
   '{"mon":["07:30","19:00"],"tue":["07:30","19:00"],"wed":["07:30","19:00"],"thu":["07:30","19:00"],"fri":["07:30","20:00"],"sat":["09:00","20:00"],"sun":["09:00","18:00"]}', 2900),
  (2, 'Bica & Bean Ribeira', 'Porto', 'PT', 41.1408, -8.6131, 32, 0,
   '{"mon":["08:00","18:00"],"tue":["08:00","18:00"],"wed":["08:00","18:00"],"thu":["08:00","18:00"],"fri":["08:00","19:00"],"sat":["09:00","19:00"],"sun":null}', 2100),
  (3, 'Bica & Bean Malasaña', 'Madrid', 'ES', 40.4262, -3.7034, 40, 0,
   '{"mon":["08:00","20:00"],"tue":["08:00","20:00"],"wed":["08:00","20:00"],"thu":["08:00","20:00"],"fri":["08:00","21:00"],"sat":["10:00","21:00"],"sun":["10:00","15:00"]}', 1500),
  (4, 'Bica & Bean Kreuzberg', 'Berlin', 'DE', 52.4986, 13.4030, 36, 1,
   '{"mon":["08:00","18:00"],"tue":["08:00","18:00"],"wed":["08:00","18:00"],"thu":["08:00","18:00"],"fri":["08:00","18:00"],"sat":["10:00","18:00"],"sun":["10:00","17:00"]}', 1100),
  (5, 'Bica & Bean Smithfield', 'Dublin', 'IE', 53.3490, -6.2781, 28, 0,
   '{"mon":["07:00","17:00"],"tue":["07:00","17:00"],"wed":["07:00","17:00"],"thu":["07:00","17:00"],"fri":["07:00","17:00"],"sat":["09:00","17:00"],"sun":null}', 700),
  (6, 'Bica & Bean Nørrebro', 'København', 'DK', 55.6937, 12.5492, 30, 0,
   '{"mon":["08:00","17:00"],"tue":["08:00","17:00"],"wed":["08:00","17:00"],"thu":["08:00","17:00"],"fri":["08:00","17:00"],"sat":["09:00","16:00"],"sun":["09:00","16:00"]}', 300)
) AS c CROSS JOIN seed_clock AS k;

-- 5. Generated rows.

-- Staff: 1 heads operations; 2-7 manage the cafés; 8-9 roast in Lisbon; 10
-- leads support with agents 11-18; 19-24 are the cafés' shift leads and
-- 25-64 their baristas.
INSERT INTO staff (id, cafe_id, manager_id, full_name, email, role, hourly_rate_cents, hired_on, is_active)
SELECT id, cafe_id, manager_id, full_name,
       printf('%s.%s.%d@bicaandbean.example', first_ascii, last_ascii, id), role,
       CASE role WHEN 'barista' THEN 1150 WHEN 'shift lead' THEN 1500 WHEN 'manager' THEN 2000
                 WHEN 'roaster' THEN 1700 WHEN 'support agent' THEN 1400 ELSE 2800 END + (r_c % 31) * 10,
       date(now_epoch - 86400 * (30 + r_b % CASE WHEN id <= 10 THEN 2500 ELSE 1400 END), 'unixepoch'),
       CASE WHEN role = 'barista' AND r_c % 9 = 0 THEN 0 ELSE 1 END
FROM (
  SELECT s.id,
         CASE WHEN s.id BETWEEN 2 AND 7 THEN s.id - 1 WHEN s.id IN (8, 9) THEN 1
              WHEN s.id BETWEEN 19 AND 24 THEN s.id - 18 WHEN s.id >= 25 THEN 1 + (s.id - 25) % 6 END AS cafe_id,
         CASE WHEN s.id = 1 THEN NULL WHEN s.id <= 7 THEN 1 WHEN s.id <= 9 THEN 2 WHEN s.id = 10 THEN 1
              WHEN s.id <= 18 THEN 10 WHEN s.id <= 24 THEN s.id - 17 ELSE 19 + (s.id - 25) % 6 END AS manager_id,
         CASE WHEN s.id IN (1, 10) THEN 'operations' WHEN s.id <= 7 THEN 'manager' WHEN s.id <= 9 THEN 'roaster'
              WHEN s.id <= 18 THEN 'support agent' WHEN s.id <= 24 THEN 'shift lead' ELSE 'barista' END AS role,
         wf.word || ' ' || wl.word AS full_name, wf.alt AS first_ascii, wl.alt AS last_ascii,
         r.b AS r_b, r.c AS r_c, k.now_epoch
  FROM (SELECT n - 126739 AS id FROM rng WHERE n BETWEEN 126740 AND 126803) AS s
  CROSS JOIN rng AS r
  CROSS JOIN seed_clock AS k
  CROSS JOIN seed_lists AS lf CROSS JOIN seed_words AS wf
  CROSS JOIN seed_lists AS ll CROSS JOIN seed_words AS wl
  WHERE r.n = 126739 + s.id
    AND lf.list = 'first' AND wf.list = 'first' AND wf.idx = (r.a / 101) % lf.size
    AND ll.list = 'last' AND wl.list = 'last' AND wl.idx = (r.a / 10007) % ll.size
);

-- Customers signed up over three years; ids follow the sign-up time (one
-- customer per 4730 seconds on average), so "signed up before t" is simply
-- "id at most (t - start) / 4730".
INSERT INTO customers (id, email, full_name, country_code, city, marketing_opt_in, loyalty_points, preferences,
                       created_at, deleted_at)
SELECT r.n + 1,
       printf('%s.%s%d@%s', wf.alt, wl.alt, r.n + 1, wd.word),
       wf.word || ' ' || wl.word,
       wp.word, wp.alt,
       CASE WHEN r.c % 3 = 0 THEN 1 ELSE 0 END,
       CASE WHEN (r.c / 3) % 5 = 0 THEN 0 ELSE (r.c / 101) % 2400 END,
       CASE WHEN (r.c / 307) % 10 < 3 THEN NULL
            ELSE json_object(
              'newsletter', json(CASE WHEN r.c % 3 = 0 THEN 'true' ELSE 'false' END),
              'favouriteRoast', CASE (r.c / 401) % 4 WHEN 0 THEN 'light' WHEN 1 THEN 'medium' WHEN 2 THEN 'medium-dark' ELSE 'dark' END,
              'grind', CASE (r.c / 503) % 3 WHEN 0 THEN 'whole bean' WHEN 1 THEN 'filter' ELSE 'espresso' END,
              'decafOnly', json(CASE WHEN (r.c / 601) % 12 = 0 THEN 'true' ELSE 'false' END),
              'language', sc.language) END,
       datetime(k.now_epoch - 94608000 + r.n * 4730 + r.b % 4730, 'unixepoch'),
       NULL
FROM rng AS r
CROSS JOIN seed_clock AS k
CROSS JOIN seed_lists AS lf CROSS JOIN seed_words AS wf
CROSS JOIN seed_lists AS ll CROSS JOIN seed_words AS wl
CROSS JOIN seed_lists AS lp CROSS JOIN seed_words AS wp
CROSS JOIN seed_lists AS ld CROSS JOIN seed_words AS wd
CROSS JOIN seed_countries AS sc
WHERE r.n < 20000
  AND lf.list = 'first' AND wf.list = 'first' AND wf.idx = r.a % lf.size
  AND ll.list = 'last' AND wl.list = 'last' AND wl.idx = (r.a / 97) % ll.size
  AND lp.list = 'place' AND wp.list = 'place' AND wp.idx = (r.b / 4733) % lp.size
  AND ld.list = 'domain' AND wd.list = 'domain' AND wd.idx = (r.c / 7) % ld.size
  AND sc.code = wp.word
ORDER BY r.n;

-- One default address per customer (its id is the customer's id) and a
-- second one for about a third of them.
INSERT INTO addresses (id, customer_id, label, line1, line2, city, postal_code, country_code, is_default)
SELECT CASE WHEN w.is_default = 1 THEN w.customer_id
            ELSE 20000 + row_number() OVER (PARTITION BY w.is_default ORDER BY w.customer_id) END,
       w.customer_id, w.label, ws.word || ' ' || (1 + w.x % 180),
       CASE WHEN (w.x / 211) % 4 = 0 THEN printf('%d.º %s', 1 + (w.x / 907) % 6, CASE (w.x / 1009) % 2 WHEN 0 THEN 'Esq.' ELSE 'Dto.' END)
            WHEN (w.x / 211) % 4 = 1 THEN 'Apt ' || (1 + (w.x / 907) % 40) END,
       w.city,
       CASE w.country_code
         WHEN 'PT' THEN printf('%04d-%03d', 1000 + w.y % 8999, (w.y / 10007) % 1000)
         WHEN 'NL' THEN printf('%04d %s%s', 1000 + w.y % 8999, char(65 + (w.y / 10007) % 26), char(65 + (w.y / 300007) % 26))
         WHEN 'IE' THEN printf('D%02d %s%03d', 1 + w.y % 24, char(65 + (w.y / 10007) % 26), (w.y / 300007) % 1000)
         WHEN 'PL' THEN printf('%02d-%03d', 10 + w.y % 89, (w.y / 10007) % 1000)
         WHEN 'BE' THEN printf('%04d', 1000 + w.y % 8999)
         WHEN 'DK' THEN printf('%04d', 1000 + w.y % 8999)
         ELSE printf('%05d', 10000 + w.y % 89999) END,
       w.country_code, w.is_default
FROM (
  SELECT c.id AS customer_id, 1 AS is_default, 'Home' AS label, c.city, c.country_code, r.a AS x, r.b AS y
  FROM customers AS c CROSS JOIN rng AS r
  WHERE r.n = 19999 + c.id
  UNION ALL
  SELECT c.id, 0, CASE (r.c / 7) % 3 WHEN 0 THEN 'Work' WHEN 1 THEN 'Parents' ELSE 'Office' END,
         c.city, c.country_code, r.b, r.a
  FROM customers AS c CROSS JOIN rng AS r
  WHERE r.n = 19999 + c.id AND r.c % 3 = 0
) AS w
CROSS JOIN seed_lists AS ls CROSS JOIN seed_words AS ws
WHERE ls.list = 'street:' || w.country_code AND ws.list = ls.list AND ws.idx = (w.x / 13) % ls.size
ORDER BY w.is_default DESC, w.customer_id;

-- Orders over two years, about 2.3 times busier now than two years ago: the
-- position in the window is the larger of two draws with probability 0.394
-- (density 1 - p + 2px, so (1 + p) / (1 - p) = 2.3 from end to start). The
-- customer is one who had signed up by then. Ids follow the order time.
INSERT INTO orders (customer_id, shipping_address_id, promo_code_id, status, channel, is_gift, notes,
                    placed_at, updated_at)
WITH drawn AS (
  SELECT r.n - 52000 AS k, r.a, r.b, r.c, ck.now_epoch,
         ck.now_epoch - 63072000
           + CAST(63072000 * (CASE WHEN r.c % 1000 < 394 THEN max(r.a, r.b) ELSE r.a END / 2147483647.0) AS INTEGER)
           AS placed_epoch,
         CASE WHEN r.a % 100 < 55 THEN 'web' WHEN r.a % 100 < 75 THEN 'app' WHEN r.a % 100 < 97 THEN 'cafe'
              ELSE 'wholesale' END AS channel
  FROM rng AS r CROSS JOIN seed_clock AS ck
  WHERE r.n BETWEEN 52000 AND 111999
), shaped AS MATERIALIZED (
  SELECT d.*,
         1 + (d.c / 1000) % min(20000, (d.placed_epoch - (d.now_epoch - 94608000)) / 4730) AS customer_id,
         CASE WHEN d.b % 100 < 3 THEN 'cancelled'
              WHEN d.b % 100 < 5 THEN 'refunded'
              WHEN d.channel = 'cafe' THEN 'delivered'
              WHEN d.now_epoch - d.placed_epoch < 86400 THEN
                CASE WHEN (d.b / 100) % 100 < 35 THEN 'pending' WHEN (d.b / 100) % 100 < 70 THEN 'paid' ELSE 'packed' END
              WHEN d.now_epoch - d.placed_epoch < 259200 THEN
                CASE WHEN (d.b / 100) % 100 < 30 THEN 'packed' ELSE 'shipped' END
              WHEN d.now_epoch - d.placed_epoch < 604800 THEN
                CASE WHEN (d.b / 100) % 100 < 40 THEN 'shipped' ELSE 'delivered' END
              ELSE 'delivered' END AS status
  FROM drawn AS d
)
SELECT s.customer_id,
       CASE WHEN s.channel = 'cafe' THEN NULL ELSE s.customer_id END,
       CASE WHEN s.channel IN ('web', 'app') AND (s.c / 100003) % 100 < 9 THEN
         (SELECT p.id FROM promo_codes AS p
          WHERE p.id = 1 + (s.c / 7) % 12
            AND date(s.placed_epoch, 'unixepoch') BETWEEN p.valid_from AND coalesce(p.valid_until, '9999-12-31')) END,
       s.status, s.channel,
       CASE WHEN s.channel IN ('web', 'app') AND (s.b / 10000) % 100 < 4 THEN 1 ELSE 0 END,
       CASE WHEN s.channel <> 'cafe' AND (s.b / 1000000) % 100 < 6 THEN
         (SELECT w.word FROM seed_words AS w
          WHERE w.list = 'order_note' AND w.idx = (s.a / 7) % (SELECT size FROM seed_lists WHERE list = 'order_note')) END,
       datetime(s.placed_epoch, 'unixepoch'),
       datetime(min(s.now_epoch, s.placed_epoch + CASE s.status
         WHEN 'pending' THEN 0 WHEN 'paid' THEN 600 + s.a % 3000 WHEN 'packed' THEN 7200 + s.a % 36000
         WHEN 'shipped' THEN 86400 + s.a % 86400 WHEN 'cancelled' THEN 1800 + s.a % 20000
         WHEN 'refunded' THEN 432000 + s.a % 864000
         ELSE CASE WHEN s.channel = 'cafe' THEN 0 ELSE 172800 + s.a % 259200 END END), 'unixepoch')
FROM shaped AS s
ORDER BY s.placed_epoch, s.k;

-- The orders' indexes, built in one pass now that the rows are in (see
-- schema.sql). The statements below look orders up by customer and time
-- through them.
CREATE INDEX orders_customer_placed ON orders(customer_id, placed_at);
-- Redundant on purpose (orders_customer_placed leads with customer_id): an
-- index for the schema tools to point out.
CREATE INDEX orders_customer ON orders(customer_id);
CREATE INDEX orders_placed ON orders(placed_at);
CREATE INDEX orders_open ON orders(status, placed_at) WHERE status IN ('pending', 'paid', 'packed');

-- Order lines: one to four for web and app orders, one or two in the cafés,
-- four to eight for wholesale (1 kg bags at 80 % of the list price). Lines
-- take consecutive entries of a shuffled pool, so no order repeats a
-- variant.
CREATE TEMP TABLE seed_variant_pool (
  pool TEXT NOT NULL, idx INTEGER NOT NULL, variant_id INTEGER NOT NULL, price_cents INTEGER NOT NULL,
  PRIMARY KEY (pool, idx)
) WITHOUT ROWID;
INSERT INTO seed_variant_pool (pool, idx, variant_id, price_cents)
SELECT 'retail', row_number() OVER (ORDER BY (v.id * 2654435761) % 4294967296, v.id) - 1, v.id, v.price_cents
FROM product_variants AS v WHERE v.is_active = 1 AND v.product_id <> 36
UNION ALL
SELECT 'wholesale', row_number() OVER (ORDER BY (v.id * 2246822519) % 4294967296, v.id) - 1, v.id, v.price_cents
FROM product_variants AS v WHERE v.is_active = 1 AND v.size_grams = 1000
UNION ALL
SELECT 'subscription', row_number() OVER (ORDER BY v.id) - 1, v.id, v.price_cents
FROM product_variants AS v WHERE v.is_active = 1 AND v.size_grams IS NOT NULL;
CREATE TEMP TABLE seed_pool_sizes (pool TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO seed_pool_sizes (pool, size) SELECT pool, count(*) FROM seed_variant_pool GROUP BY pool;

INSERT INTO order_items (order_id, line_no, variant_id, quantity, unit_price_cents)
SELECT o.id, l.n, vp.variant_id,
       CASE o.channel WHEN 'wholesale' THEN 5 + q.a % 16 WHEN 'cafe' THEN 1
                      ELSE CASE WHEN q.a % 10 < 7 THEN 1 WHEN q.a % 10 < 9 THEN 2 ELSE 3 END END,
       CASE WHEN o.channel = 'wholesale' THEN vp.price_cents * 4 / 5 ELSE vp.price_cents END
FROM orders AS o
CROSS JOIN rng AS r
CROSS JOIN seed_counter AS l
CROSS JOIN rng AS q
CROSS JOIN seed_pool_sizes AS ps
CROSS JOIN seed_variant_pool AS vp
WHERE r.n = 51999 + o.id
  AND l.n <= CASE o.channel WHEN 'wholesale' THEN 4 + (r.a / 7) % 5 WHEN 'cafe' THEN 1 + (r.a / 7) % 2
                            ELSE 1 + (r.a / 7) % 4 END
  AND q.n = (o.id * 8 + l.n) * 104729 % 420000
  AND ps.pool = CASE WHEN o.channel = 'wholesale' THEN 'wholesale' ELSE 'retail' END
  AND vp.pool = ps.pool AND vp.idx = ((r.b / 11) + l.n) % ps.size
ORDER BY o.id, l.n;

-- Totals: discount from the promo code, shipping 495 cents unless bought in
-- a café or the subtotal reaches 4000 cents.
UPDATE orders
SET subtotal_cents = t.subtotal,
    discount_cents = t.discount,
    shipping_cents = CASE WHEN orders.channel = 'cafe' OR t.subtotal >= 4000 THEN 0 ELSE 495 END,
    total_cents = t.subtotal - t.discount + CASE WHEN orders.channel = 'cafe' OR t.subtotal >= 4000 THEN 0 ELSE 495 END
FROM (
  SELECT i.order_id, sum(i.quantity * i.unit_price_cents) AS subtotal,
         sum(i.quantity * i.unit_price_cents) * coalesce(
           (SELECT p.discount_percent FROM orders AS o CROSS JOIN promo_codes AS p
            WHERE o.id = i.order_id AND p.id = o.promo_code_id), 0) / 100 AS discount
  FROM order_items AS i
  GROUP BY i.order_id
) AS t
WHERE orders.id = t.order_id;

-- Customers who left did so after their last order.
UPDATE customers
SET deleted_at = datetime(d.last_epoch + CAST((k.now_epoch - d.last_epoch) * d.fraction AS INTEGER), 'unixepoch')
FROM (
  SELECT c.id AS customer_id, ((r.a / 7) % 1000) / 1000.0 AS fraction,
         max(unixepoch(c.created_at),
             coalesce((SELECT unixepoch(max(o.placed_at)) FROM orders AS o WHERE o.customer_id = c.id), 0)) AS last_epoch
  FROM customers AS c CROSS JOIN rng AS r
  WHERE r.n = c.id - 1 AND (r.c / 19) % 100 = 0
) AS d
CROSS JOIN seed_clock AS k
WHERE customers.id = d.customer_id;

-- 12,000 customer profiles, for customers in a shuffled order.
INSERT INTO customer_profiles (
  id, customer_id, birthday, phone, preferred_language, timezone, pronouns, company_name, vat_number, job_title,
  fax_number, website, instagram_handle, referral_source, referred_by_customer_id, favorite_origin, favorite_roast,
  brew_method, grinder_owned, milk_preference, caffeine_sensitive, cups_per_day, newsletter_frequency, sms_opt_in,
  push_opt_in, gift_reminders, accessibility_notes, delivery_instructions, safe_place, gate_code, preferred_courier,
  preferred_delivery_day, tax_exempt, credit_limit_cents, account_manager, churn_risk_score, lifetime_orders,
  last_survey_score, notes, updated_at)
WITH chosen AS MATERIALIZED (
  SELECT row_number() OVER (ORDER BY id) AS profile_id, id AS customer_id
  FROM (SELECT id FROM customers ORDER BY (id * 2654435761) % 4294967296, id LIMIT 12000)
), drawn AS MATERIALIZED (
  SELECT ch.profile_id, c.id AS customer_id, c.country_code, c.created_at, wf.alt AS first_ascii,
         r.a, r.b, r.c, q.a AS qa, q.b AS qb, q.c AS qc, k.now_epoch,
         CASE WHEN (q.b / 100) % 100 < 10 THEN 1 ELSE 0 END AS has_company,
         CASE WHEN q.a % 100 < 40 THEN
           (SELECT w.word FROM seed_words AS w WHERE w.list = 'referral'
              AND w.idx = (q.a / 211) % (SELECT size FROM seed_lists WHERE list = 'referral')) END AS referral
  FROM chosen AS ch
  CROSS JOIN customers AS c
  CROSS JOIN rng AS r
  CROSS JOIN rng AS q
  CROSS JOIN seed_clock AS k
  CROSS JOIN seed_lists AS lf CROSS JOIN seed_words AS wf
  WHERE c.id = ch.customer_id AND r.n = 39999 + ch.profile_id AND q.n = 334999 + ch.profile_id
    AND lf.list = 'first' AND wf.list = 'first' AND wf.idx = r.a % lf.size
)
SELECT d.profile_id, d.customer_id,
       CASE WHEN d.a % 100 < 70 THEN date(2433282.5 + (d.a / 101) % 20000) END,
       CASE WHEN (d.a / 100) % 100 < 60 THEN
         printf('+%s %03d %03d %03d', sc.dial, 900 + (d.b / 7) % 100, (d.b / 1009) % 1000, (d.c / 1013) % 1000) END,
       sc.language,
       CASE WHEN (d.a / 10000) % 100 < 80 THEN sc.timezone END,
       CASE WHEN (d.a / 1000000) % 100 < 15 THEN
         CASE (d.a / 13) % 3 WHEN 0 THEN 'she/her' WHEN 1 THEN 'he/him' ELSE 'they/them' END END,
       CASE WHEN d.has_company = 1 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'company'
              AND w.idx = (d.qb / 7) % (SELECT size FROM seed_lists WHERE list = 'company')) END,
       CASE WHEN d.has_company = 1 THEN d.country_code || printf('%09d', (d.qb / 11) % 1000000000) END,
       CASE WHEN d.has_company = 1 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'job'
              AND w.idx = (d.qb / 13) % (SELECT size FROM seed_lists WHERE list = 'job')) END,
       CASE WHEN d.b % 100 = 0 THEN printf('+%s %03d %03d %03d', sc.dial, 200 + (d.b / 7) % 100, (d.b / 1009) % 1000, (d.c / 1013) % 1000) END,
       CASE WHEN (d.b / 100) % 100 < 5 THEN printf('https://%s.example', d.first_ascii || (d.b / 17) % 100) END,
       CASE WHEN (d.b / 10000) % 100 < 12 THEN printf('@%s.drinks.coffee', d.first_ascii) END,
       d.referral,
       CASE WHEN d.referral = 'friend' AND d.customer_id > 1 THEN 1 + (d.qa / 7) % (d.customer_id - 1) END,
       CASE WHEN (d.b / 1000000) % 100 < 50 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'origin'
              AND w.idx = (d.c / 7) % (SELECT size FROM seed_lists WHERE list = 'origin')) END,
       CASE WHEN d.c % 100 < 50 THEN
         CASE (d.c / 11) % 4 WHEN 0 THEN 'light' WHEN 1 THEN 'medium' WHEN 2 THEN 'medium-dark' ELSE 'dark' END END,
       CASE WHEN (d.c / 100) % 100 < 60 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'brew'
              AND w.idx = (d.c / 13) % (SELECT size FROM seed_lists WHERE list = 'brew')) END,
       CASE WHEN (d.c / 10000) % 100 < 30 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'grinder'
              AND w.idx = (d.c / 17) % (SELECT size FROM seed_lists WHERE list = 'grinder')) END,
       CASE WHEN (d.c / 1000000) % 100 < 40 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'milk'
              AND w.idx = (d.c / 19) % (SELECT size FROM seed_lists WHERE list = 'milk')) END,
       CASE WHEN d.qa % 100 < 8 THEN 1 ELSE 0 END,
       CASE WHEN (d.qa / 10000) % 100 < 50 THEN 1 + (d.qa / 23) % 5 END,
       CASE WHEN (d.qa / 1000000) % 100 < 50 THEN
         CASE (d.qa / 29) % 3 WHEN 0 THEN 'weekly' WHEN 1 THEN 'monthly' ELSE 'never' END END,
       CASE WHEN d.qb % 100 < 20 THEN 1 ELSE 0 END,
       CASE WHEN (d.qb / 10000) % 100 < 35 THEN 1 ELSE 0 END,
       CASE WHEN (d.qb / 1000000) % 100 < 10 THEN 1 ELSE 0 END,
       CASE WHEN d.qc % 100 < 2 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'accessibility'
              AND w.idx = (d.qc / 7) % (SELECT size FROM seed_lists WHERE list = 'accessibility')) END,
       CASE WHEN (d.qc / 100) % 100 < 15 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'delivery'
              AND w.idx = (d.qc / 11) % (SELECT size FROM seed_lists WHERE list = 'delivery')) END,
       CASE WHEN (d.qc / 10000) % 100 < 10 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'safe_place'
              AND w.idx = (d.qc / 13) % (SELECT size FROM seed_lists WHERE list = 'safe_place')) END,
       CASE WHEN (d.qc / 1000000) % 100 < 3 THEN printf('%d#', 1000 + (d.qc / 17) % 9000) END,
       CASE WHEN d.qa % 100 BETWEEN 40 AND 59 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'courier'
              AND w.idx = (d.qa / 31) % (SELECT size FROM seed_lists WHERE list = 'courier')) END,
       CASE WHEN (d.qa / 100) % 100 < 20 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'weekday'
              AND w.idx = (d.qa / 37) % (SELECT size FROM seed_lists WHERE list = 'weekday')) END,
       CASE WHEN d.has_company = 1 AND (d.qb / 41) % 10 = 0 THEN 1 ELSE 0 END,
       CASE WHEN d.has_company = 1 THEN 50000 * (1 + (d.qb / 43) % 10) END,
       CASE WHEN d.has_company = 1 THEN (SELECT s.full_name FROM staff AS s WHERE s.id = 2 + (d.qb / 47) % 6) END,
       CASE WHEN (d.qc / 53) % 10 < 7 THEN round(((d.qc / 59) % 1000) / 1000.0, 3) END,
       0,
       CASE WHEN (d.qc / 61) % 10 < 3 THEN (d.qc / 67) % 11 END,
       CASE WHEN (d.qc / 71) % 100 < 5 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'profile_note'
              AND w.idx = (d.qc / 73) % (SELECT size FROM seed_lists WHERE list = 'profile_note')) END,
       datetime(unixepoch(d.created_at) + CAST((d.now_epoch - unixepoch(d.created_at)) * (((d.qc / 79) % 1000) / 1000.0) AS INTEGER), 'unixepoch')
FROM drawn AS d
CROSS JOIN seed_countries AS sc
WHERE sc.code = d.country_code
ORDER BY d.profile_id;

UPDATE customer_profiles
SET lifetime_orders = (SELECT count(*) FROM orders AS o WHERE o.customer_id = customer_profiles.customer_id);

-- Reviews for one in twelve lines of delivered or refunded orders; refunded
-- ones are unhappy.
INSERT INTO reviews (product_id, customer_id, order_id, rating, title, body, is_verified, created_at)
WITH picked AS MATERIALIZED (
  SELECT v.product_id, o.customer_id, o.id AS order_id, q.a, q.b, k.now_epoch, unixepoch(o.placed_at) AS placed_epoch,
         CASE WHEN o.status = 'refunded' THEN 1 + q.a % 2
              WHEN q.a % 100 < 45 THEN 5 WHEN q.a % 100 < 75 THEN 4 WHEN q.a % 100 < 87 THEN 3
              WHEN q.a % 100 < 94 THEN 2 ELSE 1 END AS rating
  FROM order_items AS i
  CROSS JOIN orders AS o
  CROSS JOIN product_variants AS v
  CROSS JOIN rng AS q
  CROSS JOIN seed_clock AS k
  WHERE ((i.order_id * 2654435761 + i.line_no * 40503) % 4294967296) % 12 = 0
    AND o.id = i.order_id AND o.status IN ('delivered', 'refunded')
    AND v.id = i.variant_id
    AND q.n = (i.order_id * 8 + i.line_no) * 7919 % 420000
)
SELECT p.product_id, p.customer_id, p.order_id, p.rating, w.alt, w.word,
       CASE WHEN (p.b / 7) % 100 < 5 THEN 0 ELSE 1 END,
       datetime(p.placed_epoch + min(p.now_epoch - p.placed_epoch, 259200 + (p.b / 11) % 3196800), 'unixepoch') AS created_at
FROM picked AS p
CROSS JOIN seed_lists AS l
CROSS JOIN seed_words AS w
WHERE l.list = CASE WHEN p.rating >= 4 THEN 'review_good' WHEN p.rating = 3 THEN 'review_mixed' ELSE 'review_bad' END
  AND w.list = l.list AND w.idx = (p.a / 13) % l.size
ORDER BY created_at, p.order_id, p.product_id;

-- 2,500 subscriptions, each for a different customer.
INSERT INTO subscriptions (id, customer_id, variant_id, cadence, status, started_at, ended_at, next_delivery_on)
WITH chosen AS MATERIALIZED (
  SELECT row_number() OVER (ORDER BY id) AS subscription_id, id AS customer_id, created_at
  FROM (SELECT id, created_at FROM customers ORDER BY (id * 2246822519 + 374761393) % 4294967296, id LIMIT 2500)
), drawn AS MATERIALIZED (
  SELECT ch.subscription_id, ch.customer_id, r.a, r.b, r.c, k.now_epoch,
         max(unixepoch(ch.created_at), k.now_epoch - 63072000) AS earliest,
         CASE WHEN r.a % 100 < 25 THEN 'weekly' WHEN r.a % 100 < 60 THEN 'fortnightly' ELSE 'monthly' END AS cadence,
         CASE WHEN r.b % 100 < 55 THEN 'active' WHEN r.b % 100 < 70 THEN 'paused' ELSE 'cancelled' END AS status
  FROM chosen AS ch CROSS JOIN rng AS r CROSS JOIN seed_clock AS k
  WHERE r.n = 111999 + ch.subscription_id
), started AS MATERIALIZED (
  SELECT d.*, d.earliest + CAST(max(0, d.now_epoch - 86400 - d.earliest) * (((d.c / 7) % 1000) / 1000.0) AS INTEGER) AS start_epoch
  FROM drawn AS d
)
SELECT s.subscription_id, s.customer_id, vp.variant_id, s.cadence, s.status,
       datetime(s.start_epoch, 'unixepoch'),
       CASE WHEN s.status = 'cancelled' THEN
         datetime(s.start_epoch + 3600 + CAST(max(0, s.now_epoch - s.start_epoch - 3600) * (((s.c / 11) % 1000) / 1000.0) AS INTEGER), 'unixepoch') END,
       CASE WHEN s.status = 'active' THEN
         date(s.now_epoch + 86400 * (1 + (s.a / 7) % CASE s.cadence WHEN 'weekly' THEN 7 WHEN 'fortnightly' THEN 14 ELSE 30 END), 'unixepoch') END
FROM started AS s
CROSS JOIN seed_pool_sizes AS ps
CROSS JOIN seed_variant_pool AS vp
WHERE ps.pool = 'subscription' AND vp.pool = 'subscription' AND vp.idx = (s.b / 13) % ps.size
ORDER BY s.subscription_id;

-- Invoices for every order that is neither pending nor cancelled; the tax is
-- the VAT share (23/123) of the total.
INSERT INTO invoices (order_id, invoice_number, issued_at, due_on, amount_cents, tax_cents, currency)
SELECT o.id, 'INV-' || substr(o.placed_at, 1, 4) || '-' || printf('%06d', o.id),
       datetime(min(k.now_epoch, unixepoch(o.placed_at) + 60 + (o.id * 7919) % 3540), 'unixepoch'),
       date(o.placed_at, CASE WHEN o.channel = 'wholesale' THEN '+30 days' ELSE '+0 days' END),
       o.total_cents, (o.total_cents * 23 + 61) / 123, 'EUR'
FROM orders AS o CROSS JOIN seed_clock AS k
WHERE o.status NOT IN ('pending', 'cancelled')
ORDER BY o.id;

-- Payments: about 3 % of invoices see a failed first attempt. Provider
-- responses are kept as JSON for the last 180 days only.
INSERT INTO payments (invoice_id, method, status, amount_cents, provider_reference, raw_response, attempted_at)
WITH attempts AS (
  SELECT i.id AS invoice_id, i.amount_cents, o.channel, o.status AS order_status, q.a, q.b, k.now_epoch,
         unixepoch(i.issued_at) AS issued_epoch, f.n AS attempt,
         CASE WHEN o.channel = 'wholesale' THEN 'bank_transfer'
              WHEN o.channel = 'cafe' THEN CASE WHEN q.a % 10 < 7 THEN 'card' ELSE 'apple_pay' END
              WHEN q.a % 100 < 55 THEN 'card' WHEN q.a % 100 < 75 THEN 'paypal' WHEN q.a % 100 < 93 THEN 'apple_pay'
              ELSE 'gift_card' END AS method
  FROM invoices AS i
  CROSS JOIN orders AS o
  CROSS JOIN rng AS q
  CROSS JOIN seed_clock AS k
  CROSS JOIN seed_counter AS f
  WHERE o.id = i.order_id
    AND q.n = i.id * 104723 % 420000
    AND f.n <= CASE WHEN o.channel <> 'wholesale' AND (q.b / 7) % 100 < 3 THEN 2 ELSE 1 END
), shaped AS MATERIALIZED (
  SELECT t.*,
         CASE WHEN t.attempt = 1 AND (t.b / 7) % 100 < 3 AND t.channel <> 'wholesale' THEN 'failed'
              WHEN t.order_status = 'refunded' THEN 'refunded' ELSE 'succeeded' END AS status,
         min(t.now_epoch, t.issued_epoch + CASE WHEN t.method = 'bank_transfer' THEN 86400 * (1 + (t.b / 11) % 10)
                                                ELSE (t.attempt - 1) * 180 END) AS attempted_epoch,
         CASE t.method
           WHEN 'card' THEN printf('ch_%08x%06d', t.a, t.invoice_id * 10 + t.attempt)
           WHEN 'apple_pay' THEN printf('ch_%08x%06d', t.a, t.invoice_id * 10 + t.attempt)
           WHEN 'paypal' THEN printf('PAYID-%08X%06d', t.b, t.invoice_id * 10 + t.attempt)
           WHEN 'bank_transfer' THEN printf('SEPA-%010d', t.invoice_id)
           ELSE printf('GC-%04d-%04d', t.a % 10000, t.invoice_id % 10000) END AS reference
  FROM attempts AS t
)
SELECT s.invoice_id, s.method, s.status, s.amount_cents, s.reference,
       CASE WHEN s.attempted_epoch >= s.now_epoch - 15552000 THEN
         json_object('id', s.reference, 'status', s.status, 'amount', s.amount_cents, 'currency', 'eur',
                     'paid', json(CASE WHEN s.status = 'failed' THEN 'false' ELSE 'true' END),
                     'failure_code', CASE WHEN s.status = 'failed' THEN 'card_declined' END,
                     'livemode', json('false')) END,
       datetime(s.attempted_epoch, 'unixepoch')
FROM shaped AS s
ORDER BY s.invoice_id, s.attempt;

-- Refunds of refunded payments; most are for the whole amount.
INSERT INTO refunds (payment_id, amount_cents, reason, note, refunded_at)
SELECT p.id,
       CASE WHEN q.a % 10 < 7 OR p.amount_cents < 2 THEN p.amount_cents ELSE p.amount_cents / 2 END,
       CASE (q.b / 7) % 5 WHEN 0 THEN 'damaged' WHEN 1 THEN 'late' WHEN 2 THEN 'wrong item' WHEN 3 THEN 'not as described'
                          ELSE 'goodwill' END,
       CASE WHEN (q.c / 7) % 3 = 0 THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'refund_note'
              AND w.idx = (q.c / 11) % (SELECT size FROM seed_lists WHERE list = 'refund_note')) END,
       datetime(unixepoch(p.attempted_at) + min(k.now_epoch - unixepoch(p.attempted_at), 172800 + (q.a / 13) % 1555200), 'unixepoch')
FROM payments AS p CROSS JOIN rng AS q CROSS JOIN seed_clock AS k
WHERE p.status = 'refunded' AND q.n = p.id * 7907 % 420000
ORDER BY p.id;

-- Inventory for every warehouse and variant; the closed warehouse is empty.
INSERT INTO inventory (warehouse_id, variant_id, on_hand, reserved, reorder_point, bin_location)
SELECT w.id, v.id,
       CASE WHEN w.is_active = 1 THEN ((w.id * 7919 + v.id * 104729) * 2654435761 % 4294967296) % 400 ELSE 0 END,
       CASE WHEN w.is_active = 1 THEN ((w.id * 7907 + v.id * 104723) * 2654435761 % 4294967296) % 12 ELSE 0 END,
       CASE WHEN v.size_grams = 1000 THEN 20 ELSE 40 END + (v.id * 13 + w.id) % 20,
       printf('%s-%02d-%d', char(65 + v.id % 6), 1 + (v.id / 6) % 30, 1 + (v.id + w.id) % 4)
FROM warehouses AS w CROSS JOIN product_variants AS v
ORDER BY w.id, v.id;

-- 12,000 stock movements over 180 days in the active warehouses (the
-- trigger that applies them to on_hand comes later, so seeding leaves
-- on_hand as above).
INSERT INTO stock_movements (warehouse_id, variant_id, kind, quantity, reference, moved_at)
WITH drawn AS MATERIALIZED (
  SELECT r.n - 114500 AS k, 1 + r.a % 3 AS warehouse_id, 1 + (r.a / 7) % vc.total AS variant_id,
         CASE WHEN r.b % 100 < 15 THEN 'receipt' WHEN r.b % 100 < 75 THEN 'sale' WHEN r.b % 100 < 85 THEN 'adjustment'
              WHEN r.b % 100 < 93 THEN 'transfer in' ELSE 'transfer out' END AS kind,
         r.c, ck.now_epoch - (r.b / 100) % 15552000 AS moved_epoch
  FROM rng AS r
  CROSS JOIN (SELECT count(*) AS total FROM product_variants) AS vc
  CROSS JOIN seed_clock AS ck
  WHERE r.n BETWEEN 114500 AND 126499
)
SELECT d.warehouse_id, d.variant_id, d.kind,
       CASE d.kind WHEN 'receipt' THEN 24 + d.c % 177 WHEN 'sale' THEN -(1 + d.c % 6)
                   WHEN 'adjustment' THEN CASE WHEN (d.c / 7) % 2 = 0 THEN 1 + d.c % 5 ELSE -(1 + d.c % 5) END
                   WHEN 'transfer in' THEN 10 + d.c % 50 ELSE -(10 + d.c % 50) END,
       CASE d.kind WHEN 'receipt' THEN printf('PO-%05d', 1000 + (d.c / 11) % 9000)
                   WHEN 'sale' THEN printf('ORD-%d', 1 + (d.c / 11) % 60000)
                   WHEN 'adjustment' THEN CASE WHEN (d.c / 13) % 2 = 0 THEN 'stock count' END
                   ELSE printf('TR-%d', 1 + (d.c / 11) % 240) END,
       datetime(d.moved_epoch, 'unixepoch')
FROM drawn AS d
ORDER BY d.moved_epoch, d.k;

-- 240 transfers between active warehouses (never from one to itself).
INSERT INTO transfers (from_warehouse_id, to_warehouse_id, variant_id, quantity, status, requested_at, received_at)
WITH drawn AS MATERIALIZED (
  SELECT r.n - 126500 AS k, 1 + r.a % 3 AS from_id, r.a, r.b, r.c, ck.now_epoch,
         ck.now_epoch - 3600 - (r.b / 7) % 15548400 AS requested_epoch
  FROM rng AS r CROSS JOIN seed_clock AS ck
  WHERE r.n BETWEEN 126500 AND 126739
), shaped AS MATERIALIZED (
  SELECT d.*,
         CASE WHEN d.now_epoch - d.requested_epoch < 172800 THEN 'requested'
              WHEN d.c % 100 < 5 THEN 'cancelled'
              WHEN d.now_epoch - d.requested_epoch < 518400 AND d.c % 100 < 60 THEN 'in transit'
              ELSE 'received' END AS status
  FROM drawn AS d
)
SELECT s.from_id, 1 + (s.from_id + (s.a / 7) % 2) % 3, 1 + (s.c / 7) % vc.total, 10 + (s.c / 11) % 111, s.status,
       datetime(s.requested_epoch, 'unixepoch'),
       CASE WHEN s.status = 'received' THEN
         datetime(min(s.now_epoch, s.requested_epoch + 86400 + (s.b / 11) % 259200), 'unixepoch') END
FROM shaped AS s CROSS JOIN (SELECT count(*) AS total FROM product_variants) AS vc
ORDER BY s.requested_epoch, s.k;

-- 6,000 support tickets over 540 days; the order is the customer's latest
-- one before the ticket, for about 60 %.
INSERT INTO support_tickets (id, customer_id, order_id, assignee_id, subject, status, priority, channel, tags,
                             satisfaction, opened_at, first_response_at, solved_at)
WITH drawn AS MATERIALIZED (
  SELECT r.n - 127000 AS k, r.a, r.b, r.c, ck.now_epoch,
         ck.now_epoch - 600 - r.a % 46655400 AS opened_epoch
  FROM rng AS r CROSS JOIN seed_clock AS ck
  WHERE r.n BETWEEN 127000 AND 132999
), shaped AS MATERIALIZED (
  SELECT d.*,
         1 + (d.b / 7) % min(20000, (d.opened_epoch - (d.now_epoch - 94608000)) / 4730) AS customer_id,
         CASE WHEN d.now_epoch - d.opened_epoch < 172800 THEN
                CASE WHEN d.c % 100 < 50 THEN 'open' WHEN d.c % 100 < 80 THEN 'pending' ELSE 'solved' END
              WHEN d.now_epoch - d.opened_epoch < 1209600 THEN
                CASE WHEN d.c % 100 < 10 THEN 'open' WHEN d.c % 100 < 25 THEN 'pending' WHEN d.c % 100 < 75 THEN 'solved'
                     ELSE 'closed' END
              ELSE CASE WHEN d.c % 100 < 30 THEN 'solved' ELSE 'closed' END END AS status
  FROM drawn AS d
), answered AS MATERIALIZED (
  SELECT s.*,
         CASE WHEN s.status = 'open' AND (s.c / 100) % 2 = 0 THEN NULL ELSE 11 + (s.c / 7) % 8 END AS assignee_id,
         CASE WHEN s.status = 'open' AND (s.c / 100) % 2 = 0 THEN NULL
              ELSE min(s.now_epoch, s.opened_epoch + 600 + (s.b / 11) % 172800) END AS response_epoch
  FROM shaped AS s
)
SELECT row_number() OVER (ORDER BY t.opened_epoch, t.k), t.customer_id,
       CASE WHEN (t.a / 7) % 100 < 60 THEN
         (SELECT o.id FROM orders AS o
          WHERE o.customer_id = t.customer_id AND o.placed_at <= datetime(t.opened_epoch, 'unixepoch')
          ORDER BY o.placed_at DESC LIMIT 1) END,
       t.assignee_id,
       (SELECT w.word FROM seed_words AS w WHERE w.list = 'subject'
          AND w.idx = (t.a / 11) % (SELECT size FROM seed_lists WHERE list = 'subject')),
       t.status,
       CASE WHEN (t.b / 13) % 100 < 25 THEN 'low' WHEN (t.b / 13) % 100 < 80 THEN 'normal'
            WHEN (t.b / 13) % 100 < 95 THEN 'high' ELSE 'urgent' END,
       CASE WHEN (t.c / 13) % 100 < 45 THEN 'email' WHEN (t.c / 13) % 100 < 75 THEN 'chat'
            WHEN (t.c / 13) % 100 < 90 THEN 'phone' ELSE 'social' END,
       CASE (t.a / 17) % 3
         WHEN 0 THEN '[]'
         WHEN 1 THEN json_array((SELECT w.word FROM seed_words AS w WHERE w.list = 'tag' AND w.idx = (t.a / 19) % 9))
         ELSE json_array((SELECT w.word FROM seed_words AS w WHERE w.list = 'tag' AND w.idx = (t.a / 19) % 9),
                         (SELECT w.word FROM seed_words AS w WHERE w.list = 'tag' AND w.idx = ((t.a / 19) % 9 + 1 + (t.a / 23) % 8) % 9))
       END,
       CASE WHEN t.status IN ('solved', 'closed') AND (t.c / 17) % 10 < 6 THEN
         CASE WHEN (t.c / 19) % 100 < 50 THEN 5 WHEN (t.c / 19) % 100 < 75 THEN 4 WHEN (t.c / 19) % 100 < 85 THEN 3
              WHEN (t.c / 19) % 100 < 93 THEN 2 ELSE 1 END END,
       datetime(t.opened_epoch, 'unixepoch'),
       datetime(t.response_epoch, 'unixepoch'),
       CASE WHEN t.status IN ('solved', 'closed') THEN
         datetime(min(t.now_epoch, coalesce(t.response_epoch, t.opened_epoch) + 3600 + (t.c / 23) % 432000), 'unixepoch') END
FROM answered AS t
ORDER BY t.opened_epoch, t.k;

-- Ticket messages: the customer writes first, agent and customer take
-- turns, and solved tickets end with a system note.
INSERT INTO ticket_messages (ticket_id, author_type, staff_id, body, is_internal, sent_at)
WITH threads AS MATERIALIZED (
  SELECT t.id AS ticket_id, t.assignee_id, unixepoch(t.opened_at) AS opened_epoch,
         unixepoch(coalesce(t.solved_at, datetime(k.now_epoch, 'unixepoch'))) AS end_epoch, t.solved_at,
         CASE WHEN t.assignee_id IS NULL THEN 1 ELSE 1 + (q.a / 7) % 5 END AS message_count, q.a, q.b
  FROM support_tickets AS t CROSS JOIN rng AS q CROSS JOIN seed_clock AS k
  WHERE q.n = t.id * 7901 % 420000
), messages AS MATERIALIZED (
  SELECT h.ticket_id, m.n AS line_no,
         CASE WHEN m.n > h.message_count THEN 'system' WHEN m.n % 2 = 1 THEN 'customer' ELSE 'agent' END AS author_type,
         h.assignee_id, h.a, h.b,
         CASE WHEN m.n > h.message_count THEN unixepoch(h.solved_at)
              ELSE h.opened_epoch + (h.end_epoch - h.opened_epoch) * (m.n - 1) / h.message_count END AS sent_epoch
  FROM threads AS h CROSS JOIN seed_counter AS m
  WHERE m.n <= h.message_count + CASE WHEN h.solved_at IS NOT NULL THEN 1 ELSE 0 END
)
SELECT m.ticket_id, m.author_type,
       CASE WHEN m.author_type = 'agent' THEN m.assignee_id END,
       CASE m.author_type
         WHEN 'system' THEN 'Ticket marked as solved.'
         WHEN 'customer' THEN (SELECT w.word FROM seed_words AS w WHERE w.list = 'customer_message'
                                 AND w.idx = (m.a / (7 + m.line_no)) % (SELECT size FROM seed_lists WHERE list = 'customer_message'))
         ELSE (SELECT w.word FROM seed_words AS w WHERE w.list = 'agent_message'
                 AND w.idx = (m.b / (7 + m.line_no)) % (SELECT size FROM seed_lists WHERE list = 'agent_message')) END,
       CASE WHEN m.author_type = 'agent' AND (m.b / (11 + m.line_no)) % 10 = 0 THEN 1 ELSE 0 END,
       datetime(m.sent_epoch, 'unixepoch')
FROM messages AS m
ORDER BY m.sent_epoch, m.ticket_id, m.line_no;

-- 150,000 analytics events over 90 days: 25,000 sessions of six steps that
-- land, search, look at a product and sometimes go on to the cart, the
-- checkout and a purchase. About a third of the sessions are signed in.
INSERT INTO events (occurred_at, session_id, event_type, path, device, customer_id, country_code, payload)
WITH sessions AS MATERIALIZED (
  SELECT r.n - 160000 AS session_no, r.a, r.b, r.c,
         ck.now_epoch - 7776000 + CAST(7775100 * (r.a / 2147483647.0) AS INTEGER) AS start_epoch,
         20 + (r.b / 7) % 100 AS step_gap,
         CASE WHEN r.b % 100 < 35 THEN 1 + (r.b / 101) % 18000 END AS customer_id,
         CASE WHEN r.c % 100 < 45 THEN 'desktop' WHEN r.c % 100 < 90 THEN 'mobile' ELSE 'tablet' END AS device,
         (r.c / 100) % 100 < 40 AS added,
         (r.c / 10000) % 100 < 50 AS checked_out,
         (r.c / 1000000) % 100 < 60 AS purchased,
         p.id AS product_id, p.slug, wl.word AS landing, wr.word AS referrer, ws.word AS search_term
  FROM rng AS r
  CROSS JOIN seed_clock AS ck
  CROSS JOIN products AS p
  CROSS JOIN seed_lists AS ll CROSS JOIN seed_words AS wl
  CROSS JOIN seed_lists AS lr CROSS JOIN seed_words AS wr
  CROSS JOIN seed_lists AS ls CROSS JOIN seed_words AS ws
  WHERE r.n BETWEEN 160000 AND 184999
    AND p.id = 1 + (r.a / 7) % 36
    AND ll.list = 'landing' AND wl.list = 'landing' AND wl.idx = (r.a / 11) % ll.size
    AND lr.list = 'referrer' AND wr.list = 'referrer' AND wr.idx = (r.b / 13) % lr.size
    AND ls.list = 'search' AND ws.list = 'search' AND ws.idx = (r.c / 17) % ls.size
), located AS MATERIALIZED (
  SELECT s.*,
         CASE WHEN s.customer_id IS NOT NULL THEN (SELECT c.country_code FROM customers AS c WHERE c.id = s.customer_id)
              WHEN (s.a / 13) % 20 = 0 THEN NULL
              ELSE (SELECT w.word FROM seed_words AS w WHERE w.list = 'place'
                      AND w.idx = (s.a / 19) % (SELECT size FROM seed_lists WHERE list = 'place')) END AS country_code,
         printf('s_%08x%04x', s.b, s.session_no % 65536) AS session_id
  FROM sessions AS s
), steps AS (
  SELECT l.*, st.n AS step, q.a AS qa,
         CASE st.n
           WHEN 1 THEN 'page_view'
           WHEN 2 THEN 'search'
           WHEN 3 THEN 'product_view'
           WHEN 4 THEN CASE WHEN l.added THEN 'add_to_cart' ELSE 'product_view' END
           WHEN 5 THEN CASE WHEN l.added AND l.checked_out THEN 'checkout_started' ELSE 'page_view' END
           ELSE CASE WHEN l.added AND l.checked_out AND l.purchased THEN 'purchase' ELSE 'page_view' END
         END AS event_type,
         l.start_epoch + (st.n - 1) * l.step_gap + q.a % 10 AS occurred_epoch
  FROM located AS l
  CROSS JOIN seed_counter AS st
  CROSS JOIN rng AS q
  WHERE st.n <= 6 AND q.n = 184999 + l.session_no * 6 + st.n
)
SELECT datetime(s.occurred_epoch, 'unixepoch'), s.session_id, s.event_type,
       CASE s.event_type
         WHEN 'search' THEN '/search?q=' || replace(s.search_term, ' ', '+')
         WHEN 'product_view' THEN '/products/' || s.slug
         WHEN 'add_to_cart' THEN '/cart'
         WHEN 'checkout_started' THEN '/checkout'
         WHEN 'purchase' THEN '/checkout/complete'
         ELSE CASE WHEN s.step = 1 THEN s.landing ELSE '/shop' END END,
       s.device, s.customer_id, s.country_code,
       CASE s.event_type
         WHEN 'page_view' THEN CASE WHEN s.step = 1 AND s.referrer <> 'newsletter' THEN json_object('referrer', s.referrer)
                                    WHEN s.step = 1 THEN json_object('utmSource', 'newsletter') END
         WHEN 'search' THEN json_object('query', s.search_term, 'results', s.qa % 24)
         WHEN 'product_view' THEN json_object('productId', s.product_id)
         WHEN 'add_to_cart' THEN json_object('productId', s.product_id, 'quantity', 1 + s.qa % 2)
         WHEN 'checkout_started' THEN json_object('items', 1 + s.qa % 3)
         ELSE json_object('valueCents', 990 + s.qa % 9000, 'currency', 'EUR') END
FROM steps AS s
ORDER BY s.occurred_epoch, s.session_no, s.step;

-- The events' indexes, built in one pass now that the rows are in (see
-- schema.sql).
CREATE INDEX events_occurred ON events(occurred_at);
CREATE INDEX events_customer ON events(customer_id) WHERE customer_id IS NOT NULL;

-- Audit rows for the status history of the last 30 days' orders.
CREATE TEMP TABLE seed_status_steps (
  path TEXT NOT NULL, final_status TEXT NOT NULL, step INTEGER NOT NULL, last_step INTEGER NOT NULL,
  old_status TEXT, new_status TEXT NOT NULL, actor TEXT NOT NULL, PRIMARY KEY (path, final_status, step)
) WITHOUT ROWID;
INSERT INTO seed_status_steps (path, final_status, step, last_step, old_status, new_status, actor) VALUES
  ('shipped', 'pending', 0, 0, NULL, 'pending', 'checkout'),
  ('shipped', 'paid', 0, 1, NULL, 'pending', 'checkout'), ('shipped', 'paid', 1, 1, 'pending', 'paid', 'payments'),
  ('shipped', 'packed', 0, 2, NULL, 'pending', 'checkout'), ('shipped', 'packed', 1, 2, 'pending', 'paid', 'payments'),
  ('shipped', 'packed', 2, 2, 'paid', 'packed', 'warehouse'),
  ('shipped', 'shipped', 0, 3, NULL, 'pending', 'checkout'), ('shipped', 'shipped', 1, 3, 'pending', 'paid', 'payments'),
  ('shipped', 'shipped', 2, 3, 'paid', 'packed', 'warehouse'), ('shipped', 'shipped', 3, 3, 'packed', 'shipped', 'warehouse'),
  ('shipped', 'delivered', 0, 4, NULL, 'pending', 'checkout'), ('shipped', 'delivered', 1, 4, 'pending', 'paid', 'payments'),
  ('shipped', 'delivered', 2, 4, 'paid', 'packed', 'warehouse'),
  ('shipped', 'delivered', 3, 4, 'packed', 'shipped', 'warehouse'),
  ('shipped', 'delivered', 4, 4, 'shipped', 'delivered', 'courier'),
  ('shipped', 'cancelled', 0, 1, NULL, 'pending', 'checkout'),
  ('shipped', 'cancelled', 1, 1, 'pending', 'cancelled', 'support'),
  ('shipped', 'refunded', 0, 5, NULL, 'pending', 'checkout'), ('shipped', 'refunded', 1, 5, 'pending', 'paid', 'payments'),
  ('shipped', 'refunded', 2, 5, 'paid', 'packed', 'warehouse'),
  ('shipped', 'refunded', 3, 5, 'packed', 'shipped', 'warehouse'),
  ('shipped', 'refunded', 4, 5, 'shipped', 'delivered', 'courier'),
  ('shipped', 'refunded', 5, 5, 'delivered', 'refunded', 'support'),
  ('cafe', 'delivered', 0, 1, NULL, 'pending', 'till'), ('cafe', 'delivered', 1, 1, 'pending', 'delivered', 'till'),
  ('cafe', 'cancelled', 0, 1, NULL, 'pending', 'till'), ('cafe', 'cancelled', 1, 1, 'pending', 'cancelled', 'till'),
  ('cafe', 'refunded', 0, 2, NULL, 'pending', 'till'), ('cafe', 'refunded', 1, 2, 'pending', 'delivered', 'till'),
  ('cafe', 'refunded', 2, 2, 'delivered', 'refunded', 'support');

INSERT INTO audit_log (table_name, row_id, action, old_values, new_values, actor, logged_at)
WITH history AS MATERIALIZED (
  SELECT o.id, s.step, s.old_status, s.new_status, s.actor,
         unixepoch(o.placed_at)
           + CASE WHEN s.last_step = 0 THEN 0
                  ELSE (unixepoch(o.updated_at) - unixepoch(o.placed_at)) * s.step / s.last_step END AS logged_epoch
  FROM orders AS o
  CROSS JOIN seed_clock AS k
  CROSS JOIN seed_status_steps AS s
  WHERE o.placed_at >= datetime(k.now_epoch - 2592000, 'unixepoch')
    AND s.path = CASE WHEN o.channel = 'cafe' THEN 'cafe' ELSE 'shipped' END
    AND s.final_status = o.status
)
SELECT 'orders', h.id, CASE WHEN h.step = 0 THEN 'insert' ELSE 'update' END,
       CASE WHEN h.old_status IS NOT NULL THEN json_object('status', h.old_status) END,
       json_object('status', h.new_status), h.actor, datetime(h.logged_epoch, 'unixepoch')
FROM history AS h
ORDER BY h.logged_epoch, h.id, h.step;

-- 400 rows imported from the 2019 shop: epoch sign-up times, and values of
-- mixed types where the old system allowed anything.
INSERT INTO legacy_customers_2019 (legacy_ref, name, email, country, signup_epoch, total_spend, migrated)
SELECT CASE WHEN r.a % 5 = 0 THEN CAST(19000 + r.n - 152000 AS TEXT) ELSE printf('L-2019-%04d', r.n - 151999) END,
       CASE WHEN (r.a / 7) % 50 = 0 THEN NULL
            WHEN (r.a / 7) % 50 < 8 THEN upper(wf.word || ' ' || wl.word)
            ELSE wf.word || ' ' || wl.word END,
       CASE WHEN (r.b / 7) % 25 = 0 THEN NULL
            WHEN (r.b / 7) % 25 = 1 THEN 'n/a'
            WHEN (r.b / 7) % 25 < 6 THEN upper(wf.alt || '@' || 'example.com')
            ELSE wf.alt || '.' || wl.alt || '@example.com' END,
       CASE WHEN (r.b / 11) % 20 = 0 THEN NULL ELSE wc.word END,
       CASE WHEN (r.c / 7) % 20 = 0 THEN NULL
            WHEN (r.c / 7) % 20 = 1 THEN date(1546300800 + r.c % 31536000, 'unixepoch')
            ELSE 1546300800 + r.c % 31536000 END,
       CASE WHEN (r.c / 11) % 20 IN (0, 1) THEN 'n/a'
            WHEN (r.c / 11) % 20 = 2 THEN NULL
            WHEN (r.c / 11) % 20 = 3 THEN printf('%d,%02d', (r.a / 13) % 400, (r.a / 17) % 100)
            WHEN (r.c / 11) % 20 < 7 THEN (r.a / 13) % 400
            ELSE round(((r.a / 13) % 40000) / 100.0, 2) END,
       CASE WHEN (r.c / 13) % 20 = 0 THEN NULL
            WHEN (r.c / 13) % 20 = 1 THEN 'yes'
            WHEN (r.c / 13) % 20 = 2 THEN 'no'
            WHEN (r.c / 13) % 20 = 3 THEN 'TRUE'
            ELSE (r.c / 17) % 2 END
FROM rng AS r
CROSS JOIN seed_lists AS lf CROSS JOIN seed_words AS wf
CROSS JOIN seed_lists AS ll CROSS JOIN seed_words AS wl
CROSS JOIN seed_lists AS lc CROSS JOIN seed_words AS wc
WHERE r.n BETWEEN 152000 AND 152399
  AND lf.list = 'first' AND wf.list = 'first' AND wf.idx = r.a % lf.size
  AND ll.list = 'last' AND wl.list = 'last' AND wl.idx = (r.b / 97) % ll.size
  AND lc.list = 'legacy_country' AND wc.list = 'legacy_country' AND wc.idx = (r.c / 19) % lc.size
ORDER BY r.n;

-- 6. Invoice documents for a few wholesale invoices: pseudo-random bytes
-- (hexadecimal text from rng) between a PDF header and trailer, about 2 MiB
-- for the newest wholesale invoice and 4 to 100 KiB for the five before it,
-- each from its own rows of rng.
CREATE TEMP TABLE seed_documents (invoice_id INTEGER PRIMARY KEY, first_row INTEGER NOT NULL, row_count INTEGER NOT NULL);
INSERT INTO seed_documents (invoice_id, first_row, row_count)
SELECT w.id, CASE WHEN w.rank_no = 0 THEN 200000 ELSE 300000 + 5000 * w.rank_no END,
       CASE WHEN w.rank_no = 0 THEN 87381 ELSE 170 * w.rank_no * w.rank_no END
FROM (
  SELECT i.id, row_number() OVER (ORDER BY i.id DESC) - 1 AS rank_no
  FROM invoices AS i CROSS JOIN orders AS o
  WHERE o.id = i.order_id AND o.channel = 'wholesale'
) AS w
WHERE w.rank_no < 6;

UPDATE invoices
SET pdf_document = (
  SELECT CAST('%PDF-1.4' || char(10) || group_concat(printf('%08x%08x%08x', r.a, r.b, r.c), '') || char(10) || '%%EOF'
              AS BLOB)
  FROM rng AS r
  WHERE r.n >= d.first_row AND r.n < d.first_row + d.row_count
)
FROM seed_documents AS d
WHERE invoices.id = d.invoice_id;

-- 7. The helpers go.
DROP TABLE seed_documents;
DROP TABLE seed_status_steps;
DROP TABLE seed_pool_sizes;
DROP TABLE seed_variant_pool;
DROP TABLE seed_countries;
DROP TABLE seed_lists;
DROP TABLE seed_words;
DROP TABLE seed_word_input;
DROP TABLE seed_counter;
DROP TABLE rng;
DROP TABLE seed_clock;
