#pragma once
// The fields an import column can be mapped to, and the proposal of one per column from
// the header texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::import {

// The product fields, in their fixed order (the order is part of the matching rule).
enum class Field : std::uint8_t {
  Reference,
  Ean13,
  Name,
  WholesalePrice,
  Price,
  PriceTtc,
  Quantity,
  QuantityAdd,
  Weight,
  Active,
  Manufacturer,
  Categories,
  DefaultCategory,
  Images,
  ParentReference,
  Attributes,
};

enum class CustomerField : std::uint8_t { Email, Groups, Newsletter };

// The key of each field and the French label the page shows for it.
struct FieldInfo {
  Field field;
  std::string_view key, label;
};
inline constexpr std::array<FieldInfo, 16> field_infos{{
    {Field::Reference, "reference", "Référence"},
    {Field::Ean13, "ean13", "EAN13"},
    {Field::Name, "name", "Nom"},
    {Field::WholesalePrice, "wholesalePrice", "Prix d'achat HT"},
    {Field::Price, "price", "Prix de vente HT"},
    {Field::PriceTtc, "priceTtc", "Prix de vente TTC"},
    {Field::Quantity, "quantity", "Stock (fixer)"},
    {Field::QuantityAdd, "quantityAdd", "Stock (ajouter)"},
    {Field::Weight, "weight", "Poids"},
    {Field::Active, "active", "Actif"},
    {Field::Manufacturer, "manufacturer", "Marque"},
    {Field::Categories, "categories", "Catégories (remplace)"},
    {Field::DefaultCategory, "defaultCategory", "Catégorie par défaut"},
    {Field::Images, "images", "Images (URL, ajoutées)"},
    {Field::ParentReference, "parentReference", "Référence du produit parent"},
    {Field::Attributes, "attributes", "Attributs (Taille: M | Couleur: Rouge)"},
}};

struct CustomerFieldInfo {
  CustomerField field;
  std::string_view key, label;
};
inline constexpr std::array<CustomerFieldInfo, 3> customer_field_infos{{
    {CustomerField::Email, "email", "E-mail"},
    {CustomerField::Groups, "groups", "Groupes (ajoutés)"},
    {CustomerField::Newsletter, "newsletter", "Newsletter"},
}};

using ProductMapping = std::vector<std::optional<Field>>;
using CustomerMapping = std::vector<std::optional<CustomerField>>;

// Lower-cased (full Unicode), a few French accents folded, then only ASCII letters and
// digits kept: "Prix d'achat HT" gives "prixdachatht".
std::string normalize_header(std::string_view header);
// The same with only è, é and ê folded.
std::string normalize_customer_header(std::string_view header);

// One field or none per header; each field goes to the first column that takes it.
ProductMapping suggest_product_mapping(const std::vector<std::string>& headers);
CustomerMapping suggest_customer_mapping(const std::vector<std::string>& headers);

}  // namespace vrk::import

template <>
struct vrk::base::EnumTexts<vrk::import::Field> {
  static constexpr auto list = [] {
    std::array<std::pair<vrk::import::Field, std::string_view>, 16> l{};
    for (std::size_t i = 0; i < l.size(); ++i)
      l[i] = {vrk::import::field_infos[i].field, vrk::import::field_infos[i].key};
    return l;
  }();
};

template <>
struct vrk::base::EnumTexts<vrk::import::CustomerField> {
  static constexpr auto list = [] {
    std::array<std::pair<vrk::import::CustomerField, std::string_view>, 3> l{};
    for (std::size_t i = 0; i < l.size(); ++i)
      l[i] = {vrk::import::customer_field_infos[i].field, vrk::import::customer_field_infos[i].key};
    return l;
  }();
};
