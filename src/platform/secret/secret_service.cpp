#include "platform/secret/secret_service.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.hpp"
#include "diag/diag.hpp"

namespace platform::secret {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out;
    std::memset(&out, 0, sizeof out);
    out.name = "com.tamsworthy.kinbolt.Secret";
    // Match by attributes only, so items made by other tools (secret-tool) are found too.
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

int timeout_ms(int normal) {
#ifdef KINBOLT_TESTING
  // Lets the tests meet a hung provider without waiting the full time.
  if (const char* v = std::getenv("KINBOLT_TEST_KEYRING_TIMEOUT_MS")) {
    int ms = std::atoi(v);
    if (ms > 0) return ms;
  }
#endif
  return normal;
}

// One asynchronous call's outcome, filled by its callback on our private context.
struct Call {
  bool done = false;
  gboolean ok = FALSE;
  GList* items = nullptr;  // of SecretItem, owned
  GError* error = nullptr;
};

using Finish = void (*)(GObject* source, GAsyncResult* result, Call* out);

struct Pending {
  Call* call;
  Finish finish;
};

void on_ready(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->finish(source, result, p->call);
  p->call->done = true;
  delete p;
}

void release(Call* call) {
  if (call == nullptr) return;
  g_list_free_full(call->items, g_object_unref);
  if (call->error != nullptr) g_error_free(call->error);
  delete call;
}

// Runs one libsecret call on a private main context of this thread and waits for it until
// `deadline_us` (monotonic). Past it the call is cancelled; an answer that still comes within a
// short grace is collected, else the small call record is left to the abandoned context. Gives
// none on time-out.
template <class Start>
Call* run(Start start, Finish finish, gint64 deadline_us) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new Call;
  start(cancellable, &on_ready, new Pending{call, finish});

  auto wait_until = [&](gint64 until_us) {
    while (!call->done) {
      gint64 now = g_get_monotonic_time();
      if (now >= until_us) return;
      GSource* tick = g_timeout_source_new(static_cast<guint>((until_us - now) / 1000 + 1));
      g_source_set_callback(
          tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
  };
  wait_until(deadline_us);
  bool timed_out = !call->done;
  if (timed_out) {
    g_cancellable_cancel(cancellable);
    wait_until(g_get_monotonic_time() + 1000 * 1000);
  }
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (!call->done) return nullptr;  // abandoned with its context
  if (timed_out) {
    release(call);
    return nullptr;
  }
  return call;
}

gint64 deadline_after(int ms) { return g_get_monotonic_time() + static_cast<gint64>(ms) * 1000; }

GHashTable* attributes(const std::string& account) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(a, g_strdup("service"), g_strdup(std::string(app_config::IDENTIFIER).c_str()));
  g_hash_table_insert(a, g_strdup("account"), g_strdup(account.c_str()));
  return a;
}

// The items of an account, without unlocking anything; none on time-out.
Call* search(const std::string& account, SecretSearchFlags flags, gint64 deadline_us) {
  GHashTable* attrs = attributes(account);
  Call* call = run(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_search(nullptr, schema(), attrs, flags, c, cb, data);
      },
      [](GObject*, GAsyncResult* r, Call* out) { out->items = secret_service_search_finish(nullptr, r, &out->error); },
      deadline_us);
  g_hash_table_unref(attrs);
  return call;
}

std::string timeout_text(int ms) {
  if (ms % 1000 == 0) return "the keyring did not answer within " + std::to_string(ms / 1000) + " seconds";
  return "the keyring did not answer within " + std::to_string(ms) + " milliseconds";
}

class SecretServiceKeyring : public settings::Keyring {
 public:
  std::optional<std::string> read(const std::string& account) override {
    // The search does not unlock: a locked keyring reads as no secret instead of raising an
    // unlock prompt that the short time-out would cut off.
    Call* call = search(account, SECRET_SEARCH_LOAD_SECRETS, deadline_after(timeout_ms(READ_TIMEOUT_MS)));
    std::optional<std::string> value;
    if (call == nullptr) {
      diag::log("keyring: could not read the secret key of " + account + ": " +
                timeout_text(timeout_ms(READ_TIMEOUT_MS)));
    } else if (call->error != nullptr) {
      diag::log("keyring: could not read the secret key of " + account + ": " + call->error->message);
    } else {
      for (GList* l = call->items; l != nullptr && !value; l = l->next) {
        SecretValue* secret = secret_item_get_secret(SECRET_ITEM(l->data));
        if (secret == nullptr) continue;  // locked
        if (const gchar* text = secret_value_get_text(secret)) value = std::string(text);
        secret_value_unref(secret);
      }
    }
    release(call);
    return value;
  }

  std::expected<void, std::string> write(const std::string& account, const std::string& value) override {
    if (value.find('\0') != std::string::npos) {
      return std::unexpected(std::string("a secret key cannot hold a NUL character"));
    }
    GHashTable* attrs = attributes(account);
    std::string label = std::string(app_config::PRODUCT_NAME) + " storage secret key (" + account + ")";
    int limit = timeout_ms(WRITE_TIMEOUT_MS);
    Call* call = run(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_storev(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb, data);
        },
        [](GObject*, GAsyncResult* r, Call* out) { out->ok = secret_password_store_finish(r, &out->error); },
        deadline_after(limit));
    g_hash_table_unref(attrs);
    return outcome(call, limit, "the keyring did not store the secret key");
  }

  // Deletes every item of the account, locked ones included, so that a deletion the keyring
  // refuses is reported instead of passing for success.
  std::expected<void, std::string> remove(const std::string& account) override {
    int limit = timeout_ms(WRITE_TIMEOUT_MS);
    gint64 deadline = deadline_after(limit);
    Call* found = search(account, SECRET_SEARCH_ALL, deadline);
    if (found == nullptr || found->error != nullptr) return outcome(found, limit, "");  // never ok: an error
    std::expected<void, std::string> result;
    for (GList* l = found->items; l != nullptr && result; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      Call* deleted =
          run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_item_delete(item, c, cb, data); },
              [](GObject* source, GAsyncResult* r, Call* out) {
                out->ok = secret_item_delete_finish(SECRET_ITEM(source), r, &out->error);
              },
              deadline);
      result = outcome(deleted, limit, "the keyring did not delete the secret key");
    }
    release(found);
    return result;
  }

 private:
  // Turns a finished call into success or the keyring's error text; releases the call.
  static std::expected<void, std::string> outcome(Call* call, int limit, const char* refused) {
    std::expected<void, std::string> result;
    if (call == nullptr) {
      result = std::unexpected(timeout_text(limit));
    } else if (call->error != nullptr) {
      result = std::unexpected(std::string(call->error->message));
    } else if (!call->ok) {
      result = std::unexpected(std::string(refused));
    }
    release(call);
    return result;
  }
};

}  // namespace

std::shared_ptr<settings::Keyring> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace platform::secret
