// The Secret Service client. Each call runs libsecret's asynchronous
// operations on a main context of its own, pushed as the calling thread's
// default for the call's length, and iterates it until the operation ends;
// one timer on that context cancels the call when its time limit passes.
//
//   session bus -> SecretService (session opened)
//     load:   search (all items, unlock the locked ones, load secrets)
//     store:  store into the default collection (replacing)
//     remove: clear
#include "core/keychain/secret_service.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

namespace orvane::keychain {
namespace {

// Items are matched on the two attributes alone, whoever wrote them.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built;
    std::memset(&built, 0, sizeof built);
    built.name = "org.freedesktop.Secret.Generic";
    built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

// Owns a GLib or libsecret pointer; releases it when it goes.
template <class T, void (*Release)(T*)>
struct Owned {
  T* pointer = nullptr;
  Owned() = default;
  explicit Owned(T* owned) : pointer(owned) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (pointer != nullptr) Release(pointer);
  }
  T* get() const { return pointer; }
};

void unref_object(gpointer object) { g_object_unref(object); }
void free_error(GError* error) { g_error_free(error); }
void unref_table(GHashTable* table) { g_hash_table_unref(table); }
void unref_value(SecretValue* value) { secret_value_unref(value); }
void free_items(GList* items) { g_list_free_full(items, unref_object); }

using ErrorHolder = Owned<GError, free_error>;

// One call's main context, cancellable and time limit.
class CallLoop {
 public:
  explicit CallLoop(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit.count(), 1)));
    g_source_set_callback(timer_, &CallLoop::on_limit, this, nullptr);
    g_source_attach(timer_, context_);
  }
  CallLoop(const CallLoop&) = delete;
  CallLoop& operator=(const CallLoop&) = delete;
  ~CallLoop() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    // Completions already queued for this context (a proxy letting go of its
    // signal subscriptions) run before it goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_; }

  // Starts one asynchronous step with (callback, user data) and iterates the
  // context until it has completed; the caller finishes the result. A step
  // that does not complete within a grace period after the cancellation
  // (a fault in the service's or the library's prompt handling) is
  // abandoned: null. Its slot is then left to the late callback, if any.
  GAsyncResult* run(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
    auto* slot = new GAsyncResult*(nullptr);
    start(&CallLoop::on_ready, slot);
    while (*slot == nullptr) {
      if (timed_out_ && std::chrono::steady_clock::now() > cancelled_at_ + kGrace) return nullptr;
      g_main_context_iteration(context_, !timed_out_);
      if (timed_out_ && *slot == nullptr) g_usleep(10 * 1000);
    }
    GAsyncResult* result = *slot;
    delete slot;
    return result;
  }

 private:
  static constexpr std::chrono::seconds kGrace{5};

  static void on_ready(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_limit(gpointer self) {
    auto* loop = static_cast<CallLoop*>(self);
    loop->timed_out_ = true;
    loop->cancelled_at_ = std::chrono::steady_clock::now();
    g_cancellable_cancel(loop->cancellable_);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point cancelled_at_;
};

SecretServiceFailure failure_of(const CallLoop& loop, SecretServiceFailure otherwise) {
  return loop.timed_out() ? SecretServiceFailure::timed_out : otherwise;
}

// The Secret Service proxy with an open session, on GLib's shared
// connection to the session bus (found through DBUS_SESSION_BUS_ADDRESS as
// every desktop program finds it). Not libsecret's process-wide cached
// service: each call builds its own and lets it go, so nothing it made
// outlives the call's main context.
class ServiceHandle {
 public:
  ~ServiceHandle() {
    if (service_ != nullptr) g_object_unref(service_);
  }
  SecretService* service() const { return service_; }

  Result<Unit, SecretServiceFailure> open(CallLoop& loop) {
    GAsyncResult* opened = loop.run([&](GAsyncReadyCallback callback, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, loop.cancellable(), callback,
                          data);
    });
    if (opened == nullptr) return fail(SecretServiceFailure::timed_out);
    GError* raw_error = nullptr;
    service_ = secret_service_open_finish(opened, &raw_error);
    g_object_unref(opened);
    ErrorHolder error(raw_error);
    if (service_ == nullptr) return fail(failure_of(loop, SecretServiceFailure::unreachable));
    return ok();
  }

 private:
  SecretService* service_ = nullptr;
};

// The attribute table of an address; the texts stay owned by `address`.
GHashTable* attributes_of(const SecretAddress& address) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(address.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(address.account.c_str()));
  return table;
}

}  // namespace

Result<std::optional<Secret>, SecretServiceFailure> load_secret(const SecretAddress& address,
                                                                const SecretServiceOptions& options) {
  CallLoop loop(options.limit);
  ServiceHandle handle;
  if (auto opened = handle.open(loop); !opened) return fail(opened.error());

  Owned<GHashTable, unref_table> attributes(attributes_of(address));
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  GAsyncResult* searched = loop.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_search(handle.service(), key_schema(), attributes.get(), flags, loop.cancellable(), callback,
                          data);
  });
  if (searched == nullptr) return fail(SecretServiceFailure::timed_out);
  GError* raw_error = nullptr;
  Owned<GList, free_items> items(secret_service_search_finish(handle.service(), searched, &raw_error));
  g_object_unref(searched);
  ErrorHolder error(raw_error);
  if (error.get() != nullptr) return fail(failure_of(loop, SecretServiceFailure::refused));
  if (items.get() == nullptr) return std::optional<Secret>();

  // Several matches can exist in different collections; the first unlocked
  // one with a secret answers. Matches that all stay locked are a failure.
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) continue;
    Owned<SecretValue, unref_value> value(secret_item_get_secret(item));
    if (value.get() == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<Secret>(
        Secret::from_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length)));
  }
  return fail(failure_of(loop, SecretServiceFailure::locked));
}

Result<Unit, SecretServiceFailure> store_secret(const SecretAddress& address, std::span<const std::uint8_t> bytes,
                                                const std::string& label, const SecretServiceOptions& options) {
  CallLoop loop(options.limit);
  ServiceHandle handle;
  if (auto opened = handle.open(loop); !opened) return fail(opened.error());

  Owned<GHashTable, unref_table> attributes(attributes_of(address));
  // Copied into libsecret's own non-swappable memory, wiped when released.
  Owned<SecretValue, unref_value> value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                                         static_cast<gssize>(bytes.size()),
                                                         "application/octet-stream"));
  GAsyncResult* stored = loop.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_store(handle.service(), key_schema(), attributes.get(), nullptr, label.c_str(), value.get(),
                         loop.cancellable(), callback, data);
  });
  if (stored == nullptr) return fail(SecretServiceFailure::timed_out);
  GError* raw_error = nullptr;
  gboolean done = secret_service_store_finish(handle.service(), stored, &raw_error);
  g_object_unref(stored);
  ErrorHolder error(raw_error);
  if (!done) return fail(failure_of(loop, SecretServiceFailure::refused));
  return ok();
}

Result<Unit, SecretServiceFailure> remove_secret(const SecretAddress& address, const SecretServiceOptions& options) {
  CallLoop loop(options.limit);
  ServiceHandle handle;
  if (auto opened = handle.open(loop); !opened) return fail(opened.error());

  Owned<GHashTable, unref_table> attributes(attributes_of(address));
  GAsyncResult* cleared = loop.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_clear(handle.service(), key_schema(), attributes.get(), loop.cancellable(), callback, data);
  });
  if (cleared == nullptr) return fail(SecretServiceFailure::timed_out);
  GError* raw_error = nullptr;
  // False with no error: there was nothing to delete.
  (void)secret_service_clear_finish(handle.service(), cleared, &raw_error);
  g_object_unref(cleared);
  ErrorHolder error(raw_error);
  if (error.get() != nullptr) return fail(failure_of(loop, SecretServiceFailure::refused));
  return ok();
}

}  // namespace orvane::keychain
