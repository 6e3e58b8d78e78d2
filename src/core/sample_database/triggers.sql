-- The sample database's triggers. Created after the seed, so seeding fires
-- none of them; from then on they act on the user's own changes. Times they
-- write are UTC 'YYYY-MM-DD HH:MM:SS', like the seeded ones.

-- An update that did not set updated_at itself gets the current time. The
-- inner update touches no status, so it writes no audit row. A row already
-- stamped with the current second is left alone: with recursive triggers
-- switched on, the inner update would otherwise fire this trigger again and
-- again until SQLite gives up ("too many levels of trigger recursion").
CREATE TRIGGER orders_touch_updated_at
AFTER UPDATE ON orders
FOR EACH ROW WHEN NEW.updated_at IS OLD.updated_at AND OLD.updated_at IS NOT datetime('now')
BEGIN
  UPDATE orders SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER orders_audit_status
AFTER UPDATE OF status ON orders
FOR EACH ROW WHEN NEW.status IS NOT OLD.status
BEGIN
  INSERT INTO audit_log (table_name, row_id, action, old_values, new_values, actor, logged_at)
  VALUES ('orders', NEW.id, 'update', json_object('status', OLD.status), json_object('status', NEW.status),
          'orvane', datetime('now'));
END;

CREATE TRIGGER subscriptions_one_live_per_customer
BEFORE INSERT ON subscriptions
FOR EACH ROW WHEN NEW.status IN ('active', 'paused')
  AND EXISTS (SELECT 1 FROM subscriptions
              WHERE customer_id = NEW.customer_id AND status IN ('active', 'paused'))
BEGIN
  SELECT RAISE(ABORT, 'customer already has a live subscription');
END;

CREATE TRIGGER stock_movements_apply
AFTER INSERT ON stock_movements
FOR EACH ROW
BEGIN
  UPDATE inventory SET on_hand = on_hand + NEW.quantity
  WHERE warehouse_id = NEW.warehouse_id AND variant_id = NEW.variant_id;
END;

CREATE TRIGGER open_tickets_update
INSTEAD OF UPDATE OF status, priority, assignee_id ON open_tickets
FOR EACH ROW
BEGIN
  UPDATE support_tickets
  SET status = NEW.status,
      priority = NEW.priority,
      assignee_id = NEW.assignee_id,
      solved_at = CASE WHEN NEW.status = 'solved' AND solved_at IS NULL THEN datetime('now') ELSE solved_at END
  WHERE id = OLD.id;
END;
