#include "vrk/import/columns.hpp"

#include <algorithm>

#include "vrk/base/utf8.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace {

struct Aliases {
  Field field;
  std::vector<std::string_view> keys;
};

// French and English column titles, after normalisation, in the order they are tried.
const std::vector<Aliases>& product_aliases() {
  static const std::vector<Aliases> table = {
      {Field::Reference, {"reference", "ref", "reffourn", "sku", "referenceproduit", "code", "codearticle"}},
      {Field::Ean13, {"ean", "ean13", "gencod", "gtin", "codebarre", "codebarres", "barcode"}},
      {Field::Name, {"nom", "libelle", "designation", "name", "titre", "produit", "nomproduit"}},
      {Field::WholesalePrice,
       {"prixachat", "achat", "prixachatht", "pa", "paht", "cout", "wholesaleprice", "prixrevient"}},
      {Field::Price, {"prixht", "prixventeht", "pvht", "price", "prix"}},
      {Field::PriceTtc, {"prixttc", "prixventettc", "pvttc", "ttc", "pvc", "pvconseille", "prixconseille"}},
      {Field::Quantity, {"stock", "qte", "quantite", "qtedispo", "quantity", "dispo", "stockdispo"}},
      {Field::QuantityAdd, {"reception", "qterecue", "entree", "ajout"}},
      {Field::Weight, {"poids", "poidskg", "weight"}},
      {Field::Active, {"actif", "active", "enligne", "statut", "visible"}},
      {Field::Manufacturer, {"marque", "fabricant", "brand", "manufacturer"}},
      {Field::Categories, {"categories", "categorie", "category", "rayons", "rayon", "famille", "univers"}},
      {Field::DefaultCategory,
       {"categoriepardefaut", "categorieprincipale", "defaultcategory", "categoriedefaut"}},
      {Field::Images,
       {"images", "image", "photos", "photo", "urlimage", "urlimages", "imageurl", "imagesurl", "visuel",
        "visuels"}},
      {Field::ParentReference,
       {"referenceparent", "refparent", "parent", "produitparent", "parentsku", "parentreference",
        "referencemodele", "refmodele", "modele"}},
      {Field::Attributes, {"attributs", "attributes", "declinaison", "variante", "options", "attribut"}},
  };
  return table;
}

struct CustomerAliases {
  CustomerField field;
  std::vector<std::string_view> keys;
};

const std::vector<CustomerAliases>& customer_aliases() {
  static const std::vector<CustomerAliases> table = {
      {CustomerField::Email, {"mail", "email", "courriel", "adressemail", "emailclient", "adresseemail"}},
      {CustomerField::Groups, {"group", "groupe", "groups", "groupes", "groupeclient", "groupesclient"}},
      {CustomerField::Newsletter, {"optin", "abonne", "newsletter", "inscritnewsletter"}},
  };
  return table;
}

constexpr std::size_t shortest_contained_alias = 4;
// "… TTC" is a price with tax whatever precedes it, short as it is.
constexpr std::string_view tax_included = "ttc";

// The table order, except that the price with tax comes before the price and the stock to
// add before the stock to set: "Prix de vente TTC" holds "prix" and "Stock (ajouter)"
// holds "stock".
const std::vector<const Aliases*>& containment_order() {
  static const std::vector<const Aliases*> order = [] {
    std::vector<const Aliases*> out;
    for (const auto& a : product_aliases()) out.push_back(&a);
    auto swap_places = [&](Field a, Field b) {
      auto at = [&](Field f) {
        return std::find_if(out.begin(), out.end(), [&](const Aliases* x) { return x->field == f; });
      };
      std::iter_swap(at(a), at(b));
    };
    swap_places(Field::Price, Field::PriceTtc);
    swap_places(Field::Quantity, Field::QuantityAdd);
    return out;
  }();
  return order;
}

// Lower-cased, `fold` giving the base letter of the accented letters it knows, and only
// ASCII letters and digits kept.
template <class Fold>
std::string header_key(std::string_view header, Fold fold) {
  const std::string lower = lower_unicode(header);
  std::string key;
  key.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const auto cp = vrk::base::utf8_next(lower, pos);
    if (!cp) continue;
    const char32_t c = *cp < 0x80 ? *cp : fold(*cp);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += static_cast<char>(c);
  }
  return key;
}

// A header that names a purchase: "achat", "fournisseur" or "coût" in it, or "PA" as a word.
bool names_purchase(std::string_view header, const std::string& key) {
  for (std::string_view word : {"achat", "fournisseur", "cout"})
    if (key.find(word) != std::string::npos) return true;
  const std::string lower = lower_unicode(header);
  for (std::size_t pos = 0; (pos = lower.find("pa", pos)) != std::string::npos; pos += 2) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c & 0x80) != 0; };
    if ((pos == 0 || !alnum(lower[pos - 1])) && (pos + 2 == lower.size() || !alnum(lower[pos + 2])))
      return true;
  }
  return false;
}

bool selling_price(Field f) {
  return f == Field::Price || f == Field::PriceTtc;
}

}  // namespace

std::string normalize_header(std::string_view header) {
  return header_key(header, [](char32_t c) -> char32_t {
    switch (c) {
      case U'à':
      case U'â':
      case U'ä':
        return 'a';
      case U'ç':
        return 'c';
      case U'è':
      case U'é':
      case U'ê':
      case U'ë':
        return 'e';
      case U'î':
      case U'ï':
        return 'i';
      case U'ô':
      case U'ö':
        return 'o';
      case U'ù':
      case U'û':
      case U'ü':
        return 'u';
      default:
        return c;
    }
  });
}

std::string normalize_customer_header(std::string_view header) {
  return header_key(header,
                    [](char32_t c) -> char32_t { return c == U'è' || c == U'é' || c == U'ê' ? 'e' : c; });
}

// A header is read as one of the program's own field labels first, then as an alias, then
// by an alias it contains (the price with tax and the stock to add tried first).
ProductMapping suggest_product_mapping(const std::vector<std::string>& headers) {
  // The program's own labels (its import fields and its exports) are read back as written.
  static const std::array<std::string, field_infos.size()> label_keys = [] {
    std::array<std::string, field_infos.size()> keys;
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = normalize_header(field_infos[i].label);
    return keys;
  }();
  ProductMapping mapping;
  mapping.reserve(headers.size());
  std::array<bool, field_infos.size()> given{};
  for (const auto& header : headers) {
    const std::string key = normalize_header(header);
    std::optional<Field> chosen;
    // A purchase price is never a selling price; with tax it has no field (the shop keeps
    // the purchase price before tax), so it is left to the user.
    const bool purchase = names_purchase(header, key);
    if (purchase && key.find(tax_included) != std::string::npos) {
      mapping.push_back(std::nullopt);
      continue;
    }
    auto free = [&](Field f) {
      return !given[static_cast<std::size_t>(f)] && !(purchase && selling_price(f));
    };
    for (std::size_t i = 0; i < label_keys.size() && !key.empty(); ++i) {
      if (free(field_infos[i].field) && label_keys[i] == key) {
        chosen = field_infos[i].field;
        break;
      }
    }
    for (const auto& a : product_aliases()) {
      if (chosen) break;
      if (free(a.field) && std::find(a.keys.begin(), a.keys.end(), key) != a.keys.end()) chosen = a.field;
    }
    for (const Aliases* a : containment_order()) {
      if (chosen) break;
      if (!free(a->field)) continue;
      for (std::string_view alias : a->keys) {
        const bool long_enough = alias.size() >= shortest_contained_alias || alias == tax_included;
        if (long_enough && key.find(alias) != std::string::npos) {
          chosen = a->field;
          break;
        }
      }
    }
    if (chosen) given[static_cast<std::size_t>(*chosen)] = true;
    mapping.push_back(chosen);
  }
  return mapping;
}

CustomerMapping suggest_customer_mapping(const std::vector<std::string>& headers) {
  CustomerMapping mapping;
  mapping.reserve(headers.size());
  std::array<bool, customer_field_infos.size()> given{};
  for (const auto& header : headers) {
    const std::string key = normalize_customer_header(header);
    std::optional<CustomerField> chosen;
    for (const auto& a : customer_aliases()) {
      if (!given[static_cast<std::size_t>(a.field)] &&
          std::find(a.keys.begin(), a.keys.end(), key) != a.keys.end()) {
        chosen = a.field;
        break;
      }
    }
    if (chosen) given[static_cast<std::size_t>(*chosen)] = true;
    mapping.push_back(chosen);
  }
  return mapping;
}

}  // namespace vrk::import
