/*
 * Carries out each store operation as blocking libsecret calls. Operations that take an account
 * check it first; then the code connects, describes the entry by its attributes, and searches,
 * stores, deletes or unlocks. remove and remove_all share delete_matching and differ only in the
 * attributes they pass. GLib objects and errors are put in owning pointers as soon as a call
 * returns them, so early returns release them, and GErrors become SecretErrors in from_gerror.
 */
#include "infra/secrets/libsecret_credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "util/text.h"

namespace tarn_agent::infra::secrets {
namespace {

// The two attribute names are the key under which items are found again. Changing either would
// leave the entries already stored out of reach of read and remove.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kContentType = "text/plain";
constexpr std::string_view kLockedReason = "the collection is locked";
constexpr std::string_view kNotUnlockedReason = "the collection was not unlocked";

// unique_ptr does not call its deleter on null, so an ErrorPtr made from an unset GError is fine
// and simply tests false.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees the list nodes and drops one reference on each item, so an item that must outlive its list
// needs a reference of its own, as in unlock.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ObjectPtr = std::unique_ptr<void, ObjectUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// No bus, or nothing on it that answers for the Secret Service.
bool is_no_service_error(const GError* error) {
  // GError codes are numbered per domain, so the same number means something else outside
  // G_DBUS_ERROR.
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

SecretError from_gerror(const GError* error) {
  // Copied, because the message belongs to the GError, which the caller's ErrorPtr frees.
  std::string reason = error->message ? error->message : "unknown error";
  if (is_no_service_error(error)) return SecretError::no_service(std::move(reason));
  // A locked collection; a dismissed prompt ends the call as cancelled.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return SecretError::locked(std::move(reason));
  }
  return SecretError::failure(std::move(reason));
}

// The shared connection to the service. Failing here means no session bus (or none usable).
Result<ServicePtr, SecretError> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) {
    return SecretError::no_service(error && error->message ? error->message : "no session bus");
  }
  return ServicePtr(service);
}

// Without an account only the service attribute is set, and the search then matches the entries of
// every account.
AttributesPtr attributes_of(const std::string* account) {
  // The table frees its values but not its keys: the keys are string constants, so each value put
  // in must be a g_malloc copy.
  AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kServiceAttribute),
                      g_strndup(kServiceName.data(), kServiceName.size()));
  if (account != nullptr) {
    g_hash_table_insert(attributes.get(), const_cast<char*>(kAccountAttribute),
                        g_strdup(account->c_str()));
  }
  return attributes;
}

// read passes kNever so that it cannot raise a prompt; delete_matching passes kAsk.
enum class Unlock { kNever, kAsk };

// Every item matching the attributes, in any collection; with Unlock::kAsk those locked are
// unlocked where the service allows it (it may prompt). An item still locked then is an error of
// its own: its secret can be neither read nor known to be gone.
Result<ItemListPtr, SecretError> matching_items(SecretService* service, GHashTable* attributes,
                                                bool load_secrets, Unlock unlock) {
  // Without SECRET_SEARCH_ALL libsecret returns one match at most, and a delete would leave
  // further matches behind.
  int flags = SECRET_SEARCH_ALL;
  if (unlock == Unlock::kAsk) flags |= SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, nullptr, attributes,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  ErrorPtr error(raw);
  ItemListPtr items(found);
  if (error) return from_gerror(error.get());
  // One locked item fails the whole search: with two matches, one open and one locked, the caller
  // gets kLocked and not the open one. For delete_matching this means nothing is deleted unless
  // all matches are open.
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) {
      return SecretError::locked(std::string(kLockedReason));
    }
  }
  return items;
}

Result<void, SecretError> delete_matching(GHashTable* attributes) {
  TRY(ServicePtr service, connect());
  TRY(ItemListPtr items, matching_items(service.get(), attributes, false, Unlock::kAsk));
  // Not atomic: if the second of three deletes fails with an error, the first item is gone and the
  // third stays. Calling again searches afresh and takes up what is left.
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    // Null again for every item, since GLib wants the error pointer unset before a call.
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &raw)) {
      ErrorPtr error(raw);
      if (error) return from_gerror(error.get());
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>, SecretError> LibsecretCredentialStore::read(
    std::string_view account_view) {
  TRY_VOID(check_account(account_view));
  const std::string account(account_view);
  TRY(ServicePtr service, connect());
  AttributesPtr attributes = attributes_of(&account);
  TRY(ItemListPtr items, matching_items(service.get(), attributes.get(), true, Unlock::kNever));
  // An empty GList is a null pointer, so null here means no such entry, not a failure;
  // matching_items has already returned the failures.
  if (items == nullptr) return std::optional<std::string>();
  // When several items match, the first in the list gives the value. Null means the item has no
  // secret loaded.
  ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from the length, so a U+0000 inside the secret does not cut it short, and copied because
  // the bytes belong to `value`.
  std::string text(bytes, length);
  // Only text is a secret of ours; anything else reads as no value.
  if (!zor_core::text::is_valid_utf8(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Result<void, SecretError> LibsecretCredentialStore::write(std::string_view account_view,
                                                          std::string_view secret) {
  // Checked before connecting, so a bad account or secret gets the same error whether or not a
  // service is running.
  TRY_VOID(check_entry_limits(account_view, secret));
  const std::string account(account_view);
  TRY(ServicePtr service, connect());
  AttributesPtr attributes = attributes_of(&account);
  // Stored by length, so a secret holding U+0000 is kept whole.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
  const std::string label = entry_label(account);
  GError* raw = nullptr;
  // An item in the collection that already has these attributes is updated, so writing an account
  // twice replaces its secret.
  gboolean stored =
      secret_service_store_sync(service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  // The returned flag decides, not the error: a refusal that comes without a GError still has to
  // reach the caller as a failure.
  if (!stored) {
    if (error) return from_gerror(error.get());
    return SecretError::failure("the secret was not stored");
  }
  return {};
}

Result<void, SecretError> LibsecretCredentialStore::remove(std::string_view account_view) {
  TRY_VOID(check_account(account_view));
  const std::string account(account_view);
  AttributesPtr attributes = attributes_of(&account);
  return delete_matching(attributes.get());
}

Result<void, SecretError> LibsecretCredentialStore::remove_all() {
  // No account to check here: the null gives attributes with the service alone.
  AttributesPtr attributes = attributes_of(nullptr);
  return delete_matching(attributes.get());
}

Result<void, SecretError> LibsecretCredentialStore::unlock() {
  TRY(ServicePtr service, connect());
  // The default collection (where writes go) and every locked item of the service, asked for in
  // one request, so the user sees one prompt.
  std::vector<ObjectPtr> locked;
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  ErrorPtr alias_error(raw);
  if (alias_error) return from_gerror(alias_error.get());
  // Without a default collection yet, the first write makes one (and asks for its password).
  if (collection != nullptr) {
    // Owns the collection from here on. If it is open, it is released at the end of this block; if
    // locked, ownership moves to `locked`.
    ObjectPtr held(collection);
    if (secret_collection_get_locked(collection)) locked.push_back(std::move(held));
  }
  AttributesPtr attributes = attributes_of(nullptr);
  raw = nullptr;
  // Searches without SECRET_SEARCH_UNLOCK, so this step only looks; otherwise it could raise a
  // prompt of its own before the joint request below.
  ItemListPtr items(secret_service_search_sync(service.get(), nullptr, attributes.get(),
                                               SECRET_SEARCH_ALL, nullptr, &raw));
  ErrorPtr search_error(raw);
  if (search_error) return from_gerror(search_error.get());
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) {
      // `items` drops its own reference on each item, so the vector needs a second one.
      locked.emplace_back(g_object_ref(at->data));
    }
  }
  if (locked.empty()) return {};
  GList* objects = nullptr;
  // The list only borrows the pointers that `locked` owns. That is why g_list_free, which leaves
  // the objects alone, is used on it after the call.
  for (const ObjectPtr& object : locked) objects = g_list_append(objects, object.get());
  GList* opened = nullptr;
  raw = nullptr;
  const gint count = secret_service_unlock_sync(service.get(), objects, nullptr, &opened, &raw);
  g_list_free(objects);
  ItemListPtr opened_list(opened);
  ErrorPtr error(raw);
  if (error) return from_gerror(error.get());
  // A partial success counts as locked: with the collection and two items asked for and only two
  // opened, 2 < 3 gives kLocked. What did open is not locked again.
  if (count < static_cast<gint>(locked.size())) {
    return SecretError::locked(std::string(kNotUnlockedReason));
  }
  return {};
}

}  // namespace tarn_agent::infra::secrets
