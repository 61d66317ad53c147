/*
 * Keeps secrets in the Secret Service through libsecret, as items found by their service and user
 * attributes. Each operation first checks both names, then builds the attribute table, makes a
 * blocking libsecret call, releases what it allocated and turns a GError into one of the store's
 * fixed texts through describe(). A missing entry is reported as kNoEntryError, whether libsecret
 * says so by an error, an empty list or a false result.
 */
#include "platform/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <vector>

#include "platform/credential_errors.h"

namespace pelu::platform::linux_desktop {
namespace {

// Static because libsecret is handed a pointer to it. The attribute names must equal those in
// attributes(), and the null name ends the list. With SECRET_SCHEMA_NONE the schema name takes
// part in matching, so changing it would hide items already stored.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.morvanta.pelu.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// A GError in the wording of the credential store. D-Bus and I/O failures
// (no Secret Service, no session bus) and a locked collection mean the store
// cannot be reached; everything else is a failure of the store itself.
std::string describe(GError* error) {
  // Copied first, since the message belongs to the error freed below. `describe` consumes the
  // error, and a null one gives "unknown error".
  std::string message = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                               (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED));
  bool missing = error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT;
  if (error) g_error_free(error);
  if (missing) return kNoEntryError;
  return unreachable ? no_storage_access_error(message) : platform_failure_error(message);
}

// Attribute values travel as D-Bus strings: valid UTF-8 without NUL.
Status check_attribute(const char* name, const std::string& value) {
  // The names are later passed as C strings, which end at the first NUL: "a\0b" would be stored as
  // "a" and collide with it.
  if (value.find('\0') != std::string::npos) return Err{invalid_attribute_error(name, "contains a NUL character")};
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return Err{invalid_attribute_error(name, "not valid UTF-8")};
  }
  return {};
}

Status check_names(const std::string& service, const std::string& user) {
  if (Status s = check_attribute("service", service); !s.ok()) return s;
  return check_attribute("user", user);
}

// The caller owns the returned table and must unref it.
GHashTable* attributes(const std::string& service, const std::string& user) {
  return secret_attributes_build(schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
}

// Frees the list and drops its item references on each return path; an empty list is a null
// pointer, which is fine to free.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

}  // namespace

Status SecretServiceStore::set_password(const std::string& service, const std::string& user,
                                        const std::string& secret) {
  if (Status s = check_names(service, user); !s.ok()) return s;
  // Counts bytes, not characters, and a secret of exactly the limit is accepted.
  if (secret.size() > kSecretLengthLimit) return Err{too_long_error("password", kSecretLengthLimit)};
  // For display only: user "key" and service "pelu-desktop" give "key@pelu-desktop". Lookups go by
  // the attributes, but ambiguous_error lists these labels.
  std::string label = user + "@" + service;
  // The explicit length keeps NUL bytes inside the secret.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GHashTable* attrs = attributes(service, user);
  GError* error = nullptr;
  // An item with the same attributes in this collection is updated, so setting a password twice
  // leaves one entry.
  gboolean stored =
      secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
  g_hash_table_unref(attrs);
  secret_value_unref(value);
  if (!stored) return Err{describe(error)};
  return {};
}

Result<std::string> SecretServiceStore::get_password(const std::string& service, const std::string& user) {
  if (Status s = check_names(service, user); !s.ok()) return Err{s.error()};
  GHashTable* attrs = attributes(service, user);
  GError* error = nullptr;
  ItemList found;
  // SECRET_SEARCH_ALL is what makes duplicates visible; without it the search stops at one match
  // and the count check below could not fail. The other flags unlock matching items and load their
  // secrets.
  found.items = secret_password_searchv_sync(
      schema(), attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attrs);
  // Has to precede the count, because a failed search also leaves an empty list and would pass for
  // a missing entry.
  if (error) return Err{describe(error)};
  guint count = g_list_length(found.items);
  if (count == 0) return Err{kNoEntryError};
  if (count > 1) {
    std::vector<std::string> labels;
    for (GList* item = found.items; item; item = item->next) {
      gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(item->data));
      labels.push_back(label ? label : "");
      g_free(label);
    }
    return Err{ambiguous_error(labels)};
  }
  SecretValue* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(found.items->data), nullptr, &error);
  // A null value without an error means the item holds no secret, which is reported as no entry.
  if (!value) return Err{error ? describe(error) : std::string(kNoEntryError)};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied before the unref, since `bytes` points into `value`.
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  // Other programs can write to the Secret Service, so the encoding is checked on reading.
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) return Err{bad_encoding_error()};
  return secret;
}

Status SecretServiceStore::delete_credential(const std::string& service, const std::string& user) {
  if (Status s = check_names(service, user); !s.ok()) return s;
  GHashTable* attrs = attributes(service, user);
  GError* error = nullptr;
  // Removes all unlocked matches, so it also clears a pair that get_password finds ambiguous.
  gboolean removed = secret_password_clearv_sync(schema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  // False alone means nothing matched; the error must be tested first to tell a failure from that.
  if (error) return Err{describe(error)};
  if (!removed) return Err{kNoEntryError};
  return {};
}

}  // namespace pelu::platform::linux_desktop
