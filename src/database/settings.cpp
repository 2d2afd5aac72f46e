// db_get_setting and db_set_setting over the key/value settings table.
#include "database/settings.h"

#include "database/database.h"

namespace orvane::database {

namespace {
// Keys are 1 to 128 bytes and values at most 100,000 bytes, measured in bytes of the UTF-8 text
// rather than in characters; only db_set_setting enforces these limits.
constexpr size_t kMaxSettingKey = 128;
constexpr size_t kMaxSettingValue = 100'000;
}  // namespace

// The key is not length-checked here, since an oversized key can never have been stored and simply
// finds no row.
Reply db_get_setting(std::string key) {
  auto conn = read_database();
  if (!conn.ok()) return conn.error();
  auto stmt = Statement::prepare(*conn, "SELECT value FROM settings WHERE key = ?1");
  if (!stmt.ok()) return with_prefix("cannot read setting: ", stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row.ok()) return with_prefix("cannot read setting: ", row.error());
  // An absent key replies JSON null, while a key stored with an empty value replies "", so the two
  // stay distinguishable.
  if (!*row) return json(nullptr);
  auto value = stmt->text(0);
  if (!value.ok()) return with_prefix("cannot read setting: ", value.error());
  return json(std::move(value).value());
}

Reply db_set_setting(std::string key, std::string value) {
  // The input is checked before the database is opened, so a rejected call never touches the file.
  if (key.empty() || key.size() > kMaxSettingKey) return make_error("setting key must be 1–128 chars");
  if (value.size() > kMaxSettingValue) return make_error("setting value exceeds 100KB");
  auto conn = open_database();
  if (!conn.ok()) return conn.error();
  // The upsert keeps exactly one row per key, so a second write replaces the value in place.
  auto stmt = Statement::prepare(
      *conn, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt.ok()) return with_prefix("cannot write setting: ", stmt.error());
  stmt->bind(1, key);
  stmt->bind(2, value);
  auto written = stmt->run();
  if (!written.ok()) return with_prefix("cannot write setting: ", written.error());
  return json(nullptr);
}

}  // namespace orvane::database
