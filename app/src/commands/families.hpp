#pragma once
// One table per command family; each family registers its bodies here.

#include <initializer_list>

#include "dispatcher.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

class CredentialStore;
// The keyring the commands use: the managed one (tests), else the Secret Service.
CredentialStore& credential_store(Ctx& c);

// The open shop a command works on, or the error that stops it ("aucune boutique ouverte").
inline vrk::base::Result<std::shared_ptr<ShopSession>> shop_of_call(Ctx& c) {
  VRK_TRY(current, c.current());
  return current_shop(*current);
}

// A record read, or its error, as the command's answer.
template <class T>
vrk::base::Result<RawJson> answer_record(vrk::base::Result<T> r) {
  VRK_TRY(record, std::move(r));
  return RawJson{vrk::base::write_json(record), std::nullopt};
}

// A written answer, or its error, as the command's answer.
inline vrk::base::Result<RawJson> answer(vrk::base::Result<std::string> r) {
  VRK_TRY(text, std::move(r));
  return RawJson{std::move(text), std::nullopt};
}

// Registers asynchronous commands whose bodies come with their family's work.
inline void register_not_built(CommandTable& t, std::initializer_list<const char*> names) {
  for (const char* name : names) t.async(name, not_built);
}

void register_settings(CommandTable& t);
void register_catalog(CommandTable& t);
void register_cells(CommandTable& t);
void register_product(CommandTable& t);
void register_sales(CommandTable& t);
void register_bulk(CommandTable& t);
void register_texts(CommandTable& t);
void register_combos(CommandTable& t);
void register_promos(CommandTable& t);
void register_orders(CommandTable& t);
void register_customers(CommandTable& t);
void register_import(CommandTable& t);
void register_accounting(CommandTable& t);
void register_activity(CommandTable& t);
void register_updates(CommandTable& t);

}  // namespace vrk::app
