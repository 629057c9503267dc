#include "platform/secret/secret_service.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.hpp"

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
  gchar* password = nullptr;
  gboolean ok = FALSE;
  GError* error = nullptr;
};

using Finish = void (*)(GAsyncResult*, Call*);

struct Pending {
  Call* call;
  Finish finish;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->finish(result, p->call);
  p->call->done = true;
  delete p;
}

// Runs one libsecret call on a private main context of this thread and waits for it at most
// `limit_ms`. On time-out the call is cancelled; its late answer is still collected when it
// arrives within a short grace, else the small call record is left to the abandoned context.
template <class Start>
Call* run(Start start, Finish finish, int limit_ms, bool& timed_out) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new Call;
  start(cancellable, &on_ready, new Pending{call, finish});

  auto wait_until = [&](gint64 deadline_us) {
    while (!call->done) {
      gint64 now = g_get_monotonic_time();
      if (now >= deadline_us) return;
      GSource* tick = g_timeout_source_new(static_cast<guint>((deadline_us - now) / 1000 + 1));
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
  };
  wait_until(g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000);
  timed_out = !call->done;
  if (timed_out) {
    g_cancellable_cancel(cancellable);
    wait_until(g_get_monotonic_time() + 1000 * 1000);
  }
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (!call->done) return nullptr;  // abandoned: its record goes with the context's last reference
  return call;
}

void release(Call* call) {
  if (call == nullptr) return;
  if (call->password != nullptr) secret_password_free(call->password);
  if (call->error != nullptr) g_error_free(call->error);
  delete call;
}

GHashTable* attributes(const std::string& account) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(a, g_strdup("service"), g_strdup(std::string(app_config::IDENTIFIER).c_str()));
  g_hash_table_insert(a, g_strdup("account"), g_strdup(account.c_str()));
  return a;
}

std::string timeout_text(int ms) {
  if (ms % 1000 == 0) return "the keyring did not answer within " + std::to_string(ms / 1000) + " seconds";
  return "the keyring did not answer within " + std::to_string(ms) + " milliseconds";
}

class SecretServiceKeyring : public settings::Keyring {
 public:
  std::optional<std::string> read(const std::string& account) override {
    GHashTable* attrs = attributes(account);
    bool timed_out = false;
    Call* call = run(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_lookupv(schema(), attrs, c, cb, data);
        },
        [](GAsyncResult* r, Call* out) { out->password = secret_password_lookup_finish(r, &out->error); },
        timeout_ms(READ_TIMEOUT_MS), timed_out);
    g_hash_table_unref(attrs);
    std::optional<std::string> value;
    if (call != nullptr && call->error == nullptr && call->password != nullptr) value = std::string(call->password);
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
    bool timed_out = false;
    Call* call = run(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_storev(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb,
                                 data);
        },
        [](GAsyncResult* r, Call* out) { out->ok = secret_password_store_finish(r, &out->error); },
        limit, timed_out);
    g_hash_table_unref(attrs);
    return outcome(call, timed_out, limit, "the keyring did not store the secret key");
  }

  std::expected<void, std::string> remove(const std::string& account) override {
    GHashTable* attrs = attributes(account);
    int limit = timeout_ms(WRITE_TIMEOUT_MS);
    bool timed_out = false;
    Call* call = run(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_password_clearv(schema(), attrs, c, cb, data);
        },
        // False without an error means that there was nothing to delete.
        [](GAsyncResult* r, Call* out) {
          secret_password_clear_finish(r, &out->error);
          out->ok = out->error == nullptr;
        },
        limit, timed_out);
    g_hash_table_unref(attrs);
    return outcome(call, timed_out, limit, "the keyring did not delete the secret key");
  }

 private:
  static std::expected<void, std::string> outcome(Call* call, bool timed_out, int limit, const char* refused) {
    std::expected<void, std::string> result;
    if (timed_out || call == nullptr) {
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
