-- The sample database's tables, indexes and views: a fictional specialty-coffee
-- business that sells online, runs cafés and roasts its own beans.
--
-- The declared types are chosen for the result grid: BOOLEAN shows as a check
-- box, JSON as JSON, TIMESTAMP and DATE as dates. Times are UTC text
-- 'YYYY-MM-DD HH:MM:SS', dates 'YYYY-MM-DD'.
--
-- Runs inside the build's one transaction, before the seed and trigger
-- scripts. Only plain SQLite features: this file must also run in the
-- sqlite3 shell.
--
-- The indexes of the two largest tables, orders and events, are not here:
-- the seed script builds them once their rows are in, which is quicker than
-- updating them row by row in random key order. Their definitions are the
-- same as if they stood here.

PRAGMA application_id = 1330796110; -- 'ORVN' read as a big-endian number
PRAGMA user_version = 1;

CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  full_name TEXT NOT NULL,
  country_code TEXT NOT NULL CHECK (length(country_code) = 2),
  city TEXT NOT NULL,
  marketing_opt_in BOOLEAN NOT NULL DEFAULT 0 CHECK (marketing_opt_in IN (0, 1)),
  loyalty_points INTEGER NOT NULL DEFAULT 0 CHECK (loyalty_points >= 0),
  preferences JSON CHECK (preferences IS NULL OR json_valid(preferences)),
  created_at TIMESTAMP NOT NULL,
  deleted_at TIMESTAMP
);

-- One-to-one with customers through a unique index rather than a constraint;
-- most columns are optional and mostly empty.
CREATE TABLE customer_profiles (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  birthday DATE,
  phone TEXT,
  preferred_language TEXT NOT NULL DEFAULT 'en',
  timezone TEXT,
  pronouns TEXT,
  company_name TEXT,
  vat_number TEXT,
  job_title TEXT,
  fax_number TEXT,
  website TEXT,
  instagram_handle TEXT,
  referral_source TEXT,
  referred_by_customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
  favorite_origin TEXT,
  favorite_roast TEXT,
  brew_method TEXT,
  grinder_owned TEXT,
  milk_preference TEXT,
  caffeine_sensitive BOOLEAN NOT NULL DEFAULT 0,
  cups_per_day INTEGER,
  newsletter_frequency TEXT,
  sms_opt_in BOOLEAN NOT NULL DEFAULT 0,
  push_opt_in BOOLEAN NOT NULL DEFAULT 0,
  gift_reminders BOOLEAN NOT NULL DEFAULT 0,
  accessibility_notes TEXT,
  delivery_instructions TEXT,
  safe_place TEXT,
  gate_code TEXT,
  preferred_courier TEXT,
  preferred_delivery_day TEXT,
  tax_exempt BOOLEAN NOT NULL DEFAULT 0,
  credit_limit_cents INTEGER,
  account_manager TEXT,
  churn_risk_score REAL,
  lifetime_orders INTEGER NOT NULL DEFAULT 0,
  last_survey_score INTEGER CHECK (last_survey_score BETWEEN 0 AND 10),
  notes TEXT,
  updated_at TIMESTAMP NOT NULL
);
CREATE UNIQUE INDEX customer_profiles_customer ON customer_profiles(customer_id);

CREATE TABLE addresses (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  line1 TEXT NOT NULL,
  line2 TEXT,
  city TEXT NOT NULL,
  postal_code TEXT NOT NULL,
  country_code TEXT NOT NULL,
  is_default BOOLEAN NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1))
);
CREATE INDEX addresses_customer ON addresses(customer_id);
-- At most one default address per customer.
CREATE UNIQUE INDEX addresses_one_default ON addresses(customer_id) WHERE is_default = 1;

CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES categories(id) ON DELETE RESTRICT,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE products (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES categories(id),
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  description TEXT,
  roast_level TEXT CHECK (roast_level IN ('light', 'medium', 'medium-dark', 'dark')),
  attributes JSON NOT NULL DEFAULT '{}' CHECK (json_valid(attributes)),
  tags JSON NOT NULL DEFAULT '[]' CHECK (json_valid(tags)),
  base_price_cents INTEGER NOT NULL CHECK (base_price_cents > 0),
  thumbnail BLOB,
  is_active BOOLEAN NOT NULL DEFAULT 1,
  launched_on DATE NOT NULL
);
CREATE INDEX products_category ON products(category_id);

CREATE TABLE product_variants (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  sku TEXT NOT NULL UNIQUE,
  size_grams INTEGER,
  grind TEXT CHECK (grind IN ('whole bean', 'filter', 'espresso', 'cafetière')),
  price_cents INTEGER NOT NULL CHECK (price_cents > 0),
  weight_grams INTEGER NOT NULL,
  is_active BOOLEAN NOT NULL DEFAULT 1
);
CREATE INDEX product_variants_product ON product_variants(product_id);

CREATE TABLE promo_codes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL,
  discount_percent INTEGER NOT NULL CHECK (discount_percent BETWEEN 1 AND 100),
  valid_from DATE NOT NULL,
  valid_until DATE,
  max_uses INTEGER,
  CHECK (valid_until IS NULL OR valid_until >= valid_from)
);

CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE RESTRICT,
  shipping_address_id INTEGER REFERENCES addresses(id) ON DELETE SET NULL,
  promo_code_id INTEGER REFERENCES promo_codes(id) ON DELETE SET NULL,
  status TEXT NOT NULL DEFAULT 'pending'
    CHECK (status IN ('pending', 'paid', 'packed', 'shipped', 'delivered', 'cancelled', 'refunded')),
  channel TEXT NOT NULL CHECK (channel IN ('web', 'app', 'cafe', 'wholesale')),
  subtotal_cents INTEGER NOT NULL DEFAULT 0,
  discount_cents INTEGER NOT NULL DEFAULT 0,
  shipping_cents INTEGER NOT NULL DEFAULT 0,
  total_cents INTEGER NOT NULL DEFAULT 0,
  is_gift BOOLEAN NOT NULL DEFAULT 0,
  notes TEXT,
  placed_at TIMESTAMP NOT NULL,
  updated_at TIMESTAMP NOT NULL
);
-- Indexes orders_customer_placed, orders_customer, orders_placed and
-- orders_open: built by the seed script right after the orders are in.

-- variant_id has no index of its own, on purpose.
CREATE TABLE order_items (
  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  line_no INTEGER NOT NULL CHECK (line_no > 0),
  variant_id INTEGER NOT NULL REFERENCES product_variants(id) ON DELETE RESTRICT,
  quantity INTEGER NOT NULL CHECK (quantity > 0),
  unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
  PRIMARY KEY (order_id, line_no)
) WITHOUT ROWID;

CREATE TABLE reviews (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
  order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
  rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 5),
  title TEXT,
  body TEXT,
  is_verified BOOLEAN NOT NULL DEFAULT 1,
  created_at TIMESTAMP NOT NULL
);
CREATE INDEX reviews_product ON reviews(product_id, created_at);

CREATE TABLE subscriptions (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  variant_id INTEGER NOT NULL REFERENCES product_variants(id),
  cadence TEXT NOT NULL CHECK (cadence IN ('weekly', 'fortnightly', 'monthly')),
  status TEXT NOT NULL CHECK (status IN ('active', 'paused', 'cancelled')),
  started_at TIMESTAMP NOT NULL,
  ended_at TIMESTAMP,
  next_delivery_on DATE,
  CHECK (ended_at IS NULL OR ended_at > started_at)
);
CREATE INDEX subscriptions_customer ON subscriptions(customer_id);

CREATE TABLE invoices (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL UNIQUE REFERENCES orders(id) ON DELETE RESTRICT,
  invoice_number TEXT NOT NULL UNIQUE,
  issued_at TIMESTAMP NOT NULL,
  due_on DATE NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
  tax_cents INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'EUR',
  pdf_document BLOB
);

CREATE TABLE payments (
  id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  method TEXT NOT NULL CHECK (method IN ('card', 'paypal', 'apple_pay', 'bank_transfer', 'gift_card')),
  status TEXT NOT NULL CHECK (status IN ('succeeded', 'failed', 'refunded')),
  amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
  provider_reference TEXT NOT NULL,
  raw_response JSON CHECK (raw_response IS NULL OR json_valid(raw_response)),
  attempted_at TIMESTAMP NOT NULL
);
CREATE INDEX payments_invoice ON payments(invoice_id);

CREATE TABLE refunds (
  id INTEGER PRIMARY KEY,
  payment_id INTEGER NOT NULL REFERENCES payments(id) ON DELETE CASCADE,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  reason TEXT NOT NULL CHECK (reason IN ('damaged', 'late', 'wrong item', 'not as described', 'goodwill')),
  note TEXT,
  refunded_at TIMESTAMP NOT NULL
);
CREATE INDEX refunds_payment ON refunds(payment_id);

CREATE TABLE warehouses (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  city TEXT NOT NULL,
  country_code TEXT NOT NULL,
  is_active BOOLEAN NOT NULL DEFAULT 1
);

CREATE TABLE inventory (
  warehouse_id INTEGER NOT NULL REFERENCES warehouses(id),
  variant_id INTEGER NOT NULL REFERENCES product_variants(id),
  on_hand INTEGER NOT NULL,
  reserved INTEGER NOT NULL DEFAULT 0 CHECK (reserved >= 0),
  reorder_point INTEGER NOT NULL,
  bin_location TEXT,
  PRIMARY KEY (warehouse_id, variant_id)
) STRICT, WITHOUT ROWID;

-- Points at inventory through its two-column key.
CREATE TABLE stock_movements (
  id INTEGER PRIMARY KEY,
  warehouse_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('receipt', 'sale', 'adjustment', 'transfer in', 'transfer out')),
  quantity INTEGER NOT NULL CHECK (quantity <> 0),
  reference TEXT,
  moved_at TIMESTAMP NOT NULL,
  FOREIGN KEY (warehouse_id, variant_id) REFERENCES inventory(warehouse_id, variant_id)
);
CREATE INDEX stock_movements_item ON stock_movements(warehouse_id, variant_id, moved_at);

-- Two foreign keys into warehouses.
CREATE TABLE transfers (
  id INTEGER PRIMARY KEY,
  from_warehouse_id INTEGER NOT NULL REFERENCES warehouses(id),
  to_warehouse_id INTEGER NOT NULL REFERENCES warehouses(id),
  variant_id INTEGER NOT NULL REFERENCES product_variants(id),
  quantity INTEGER NOT NULL CHECK (quantity > 0),
  status TEXT NOT NULL CHECK (status IN ('requested', 'in transit', 'received', 'cancelled')),
  requested_at TIMESTAMP NOT NULL,
  received_at TIMESTAMP,
  CHECK (from_warehouse_id <> to_warehouse_id)
);

-- cafes and staff point at each other; the café's manager is checked at
-- commit, so both can be filled in one transaction.
CREATE TABLE cafes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  city TEXT NOT NULL,
  country_code TEXT NOT NULL,
  latitude REAL NOT NULL CHECK (latitude BETWEEN -90 AND 90),
  longitude REAL NOT NULL CHECK (longitude BETWEEN -180 AND 180),
  seats INTEGER NOT NULL,
  has_roastery BOOLEAN NOT NULL DEFAULT 0,
  opening_hours JSON NOT NULL CHECK (json_valid(opening_hours)),
  opened_on DATE NOT NULL,
  manager_id INTEGER REFERENCES staff(id) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED
);

CREATE TABLE staff (
  id INTEGER PRIMARY KEY,
  cafe_id INTEGER REFERENCES cafes(id) ON DELETE RESTRICT,
  manager_id INTEGER REFERENCES staff(id) ON DELETE SET NULL,
  full_name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL
    CHECK (role IN ('barista', 'shift lead', 'manager', 'roaster', 'support agent', 'operations')),
  hourly_rate_cents INTEGER NOT NULL,
  hired_on DATE NOT NULL,
  is_active BOOLEAN NOT NULL DEFAULT 1
);
CREATE INDEX staff_cafe ON staff(cafe_id);
CREATE INDEX staff_manager ON staff(manager_id);

CREATE TABLE support_tickets (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
  assignee_id INTEGER REFERENCES staff(id) ON DELETE SET NULL,
  subject TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'pending', 'solved', 'closed')),
  priority TEXT NOT NULL CHECK (priority IN ('low', 'normal', 'high', 'urgent')),
  channel TEXT NOT NULL CHECK (channel IN ('email', 'chat', 'phone', 'social')),
  tags JSON NOT NULL DEFAULT '[]' CHECK (json_valid(tags)),
  satisfaction INTEGER CHECK (satisfaction BETWEEN 1 AND 5),
  opened_at TIMESTAMP NOT NULL,
  first_response_at TIMESTAMP,
  solved_at TIMESTAMP
);
CREATE INDEX support_tickets_customer ON support_tickets(customer_id);
CREATE INDEX support_tickets_queue ON support_tickets(status, priority, opened_at);

CREATE TABLE ticket_messages (
  id INTEGER PRIMARY KEY,
  ticket_id INTEGER NOT NULL REFERENCES support_tickets(id) ON DELETE CASCADE,
  author_type TEXT NOT NULL CHECK (author_type IN ('customer', 'agent', 'system')),
  staff_id INTEGER REFERENCES staff(id) ON DELETE SET NULL,
  body TEXT NOT NULL,
  is_internal BOOLEAN NOT NULL DEFAULT 0,
  sent_at TIMESTAMP NOT NULL
);
CREATE INDEX ticket_messages_ticket ON ticket_messages(ticket_id, sent_at);

-- The largest table. session_id has no index, so filtering on it scans.
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  occurred_at TIMESTAMP NOT NULL,
  session_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  path TEXT NOT NULL,
  device TEXT NOT NULL,
  customer_id INTEGER REFERENCES customers(id) ON DELETE SET NULL,
  country_code TEXT,
  payload JSON CHECK (payload IS NULL OR json_valid(payload))
);
-- Indexes events_occurred and events_customer: built by the seed script
-- right after the events are in.

CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  table_name TEXT NOT NULL,
  row_id INTEGER NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('insert', 'update', 'delete')),
  old_values JSON,
  new_values JSON,
  actor TEXT NOT NULL,
  logged_at TIMESTAMP NOT NULL
);
CREATE INDEX audit_log_row ON audit_log(table_name, row_id);

-- An import from an old shop system: no primary key, epoch dates and values
-- of mixed types in one column.
CREATE TABLE legacy_customers_2019 (
  legacy_ref TEXT,
  name TEXT,
  email TEXT,
  country TEXT,
  signup_epoch INTEGER,
  total_spend NUMERIC,
  migrated BOOLEAN
);

CREATE VIEW order_summary AS
SELECT
  o.id AS order_id,
  o.placed_at,
  o.status,
  o.channel,
  c.id AS customer_id,
  c.full_name AS customer_name,
  c.country_code,
  (SELECT count(*) FROM order_items AS i WHERE i.order_id = o.id) AS line_count,
  o.total_cents,
  round(o.total_cents / 100.0, 2) AS total_eur
FROM orders AS o
JOIN customers AS c ON c.id = o.customer_id;

CREATE VIEW customer_lifetime_value AS
SELECT
  customer_id,
  customer_name,
  count(*) AS order_count,
  sum(total_cents) AS lifetime_cents,
  min(placed_at) AS first_order_at,
  max(placed_at) AS last_order_at
FROM order_summary
WHERE status NOT IN ('cancelled', 'refunded')
GROUP BY customer_id, customer_name;

CREATE VIEW daily_revenue AS
SELECT
  date(placed_at) AS day,
  count(*) AS orders,
  sum(total_cents) AS revenue_cents,
  sum(CASE WHEN channel = 'cafe' THEN total_cents ELSE 0 END) AS cafe_revenue_cents
FROM orders
WHERE status NOT IN ('cancelled', 'refunded')
GROUP BY date(placed_at);

CREATE VIEW open_tickets AS
SELECT
  t.id,
  t.subject,
  t.status,
  t.priority,
  t.channel,
  t.assignee_id,
  s.full_name AS assignee_name,
  t.customer_id,
  c.full_name AS customer_name,
  t.opened_at,
  t.first_response_at,
  t.solved_at
FROM support_tickets AS t
JOIN customers AS c ON c.id = t.customer_id
LEFT JOIN staff AS s ON s.id = t.assignee_id
WHERE t.status IN ('open', 'pending');
