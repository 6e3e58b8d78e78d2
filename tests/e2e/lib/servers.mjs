// The test database servers scripts/test starts (ORVANE_TEST_PG_* and
// ORVANE_TEST_MARIADB_*), and their command-line clients, which the journeys
// use as a second connection from outside the application.
import { execFileSync } from "node:child_process";

export const testPostgres = {
  name: "PostgreSQL",
  variable: "ORVANE_TEST_PG_HOST",
  host: process.env.ORVANE_TEST_PG_HOST,
  port: process.env.ORVANE_TEST_PG_PORT,
  user: process.env.ORVANE_TEST_PG_USER || "postgres",
};

export const testMariadb = {
  name: "MariaDB",
  variable: "ORVANE_TEST_MARIADB_HOST",
  host: process.env.ORVANE_TEST_MARIADB_HOST,
  port: process.env.ORVANE_TEST_MARIADB_PORT,
  user: process.env.ORVANE_TEST_MARIADB_USER || "root",
};

// A reason to skip when the server's variables are not set, or false. With
// ORVANE_REQUIRE_SERVERS=1 (scripts/test) a missing server fails instead.
export function serverSkip(server) {
  if (server.host && server.port) return false;
  if (process.env.ORVANE_REQUIRE_SERVERS === "1") throw new Error(`${server.variable} and its port are not set`);
  console.log(`e2e: skipped: no test ${server.name} server (${server.variable} is not set)`);
  return `no test ${server.name} server`;
}

function run(command, args) {
  return execFileSync(command, args, { timeout: 30000 }).toString().trim();
}

// SQL through psql as the server's superuser; the output of the last
// statement.
export function psql(server, database, sql) {
  return run("psql", [
    "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
    "-h", server.host, "-p", server.port, "-U", server.user, "-d", database, "-c", sql,
  ]);
}

// SQL through the mariadb client (in `database` when given); the output,
// without column names.
export function mariadbClient(server, sql, database = null) {
  return run("mariadb", [
    "--protocol=TCP", "-h", server.host, "-P", server.port, "-u", server.user,
    "--batch", "--skip-column-names", ...(database ? [database] : []), "-e", sql,
  ]);
}
